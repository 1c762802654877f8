# What only the crypto engine needs beyond its folder: Argon2id's internal
# header for more than one lane (libsodium's, beside the engine's own block
# filling, which wasm/CMakeLists.txt builds into libsodium), and the recovery
# word list, written from the pinned bip39 package into the generated folder.
if(FG_ENGINE_SIDE STREQUAL "wasm")
  target_include_directories(fg_crypto_core PRIVATE ${FG_ARGON2_INCLUDE})
  target_include_directories(crypto_vectors PRIVATE ${FG_ARGON2_INCLUDE})
  set(_words ${FG_ENGINES_GEN}/crypto/bip39_english.inc)
  add_custom_command(OUTPUT ${_words}
    COMMAND ${CMAKE_COMMAND} -DIN=${FG_BIP39_JSON} -DOUT=${_words} -P ${FG_ENGINES_ROOT}/cmake/wordlist.cmake
    DEPENDS ${FG_BIP39_JSON} ${FG_ENGINES_ROOT}/cmake/wordlist.cmake)
  add_custom_target(fg_wordlist DEPENDS ${_words})
  add_dependencies(fg_crypto_core fg_wordlist)
endif()
