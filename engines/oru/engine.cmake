# What only the assistant engine needs beyond its folder: its URL checks use
# the support library's WHATWG parser, built here without ICU (domains that
# need IDNA are refused), and the tool catalogue is its own JSON text,
# compiled in.
if(FG_ENGINE_SIDE STREQUAL "wasm")
  target_sources(fg_oru_core PRIVATE ${_support}/src/url_parse.cpp ${_support}/src/url_host.cpp ${_support}/src/ascii.cpp)
  target_compile_definitions(fg_oru_core PRIVATE FERNGROVE_URL_NO_IDNA=1)
  target_include_directories(fg_oru_core PRIVATE ${_support}/src)
  set(_catalogue ${FG_ENGINES_GEN}/oru/catalogue.inc)
  add_custom_command(OUTPUT ${_catalogue}
    COMMAND ${CMAKE_COMMAND} -DIN=${FG_ENGINES_ROOT}/oru/src/catalogue.json -DOUT=${_catalogue}
            -P ${FG_ENGINES_ROOT}/cmake/embed-text.cmake
    DEPENDS ${FG_ENGINES_ROOT}/oru/src/catalogue.json ${FG_ENGINES_ROOT}/cmake/embed-text.cmake)
  add_custom_target(fg_oru_catalogue DEPENDS ${_catalogue})
  add_dependencies(fg_oru_core fg_oru_catalogue)
endif()
