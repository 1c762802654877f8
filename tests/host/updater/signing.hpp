// Release signing for the updater tests: a key made here with libsodium that
// writes minisign's file formats, and the minisign tool itself.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ferngrove/support/base64.hpp"

namespace updater_test {

namespace fs = std::filesystem;

// Takes the length from the string, so raw key and signature bytes may contain zeros.
inline std::string b64(const std::string& s) {
  return ferngrove::support::base64::encode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
template <size_t N>
std::string bytes_of(const std::array<uint8_t, N>& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), N);
}

// Binary mode keeps line ends as they are. A file that cannot be opened reads as an empty string,
// without an error.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// What the signature files say, in minisign's layout.
struct TestKey {
  std::array<uint8_t, 32> pk{};
  std::array<uint8_t, 64> sk{};
  std::array<uint8_t, 8> id{};

  TestKey() {
    // libsodium returns 1 when it is already initialised, so only a negative result is a failure
    // and a test may make several keys.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }
  // As the minisign tool prints it.
  std::string id_hex() const {
    char buf[17];
    uint64_t n = 0;
    // Reads the id as a little-endian number, with `id[7]` as the highest byte. %llX drops leading
    // zeros: a first byte of 01 followed by seven zero bytes prints as "1". The buffer holds 16
    // digits and the end mark.
    for (int i = 7; i >= 0; --i) n = n << 8 | id[i];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(n));
    return buf;
  }
  std::string public_file() const {
    // The encoded line holds 42 bytes: 2 for the algorithm, 8 for the id and 32 for the key.
    return "untrusted comment: minisign public key " + id_hex() + "\n" + b64("Ed" + bytes_of(id) + bytes_of(pk)) + "\n";
  }
  // The form the settings hold.
  std::string setting() const { return b64(public_file()); }

  std::string sign(const std::string& message, const std::string& trusted = "timestamp:1797300000\tfile:update",
                   bool prehashed = true) const {
    std::string signed_bytes = message;
    // The prehashed form signs the 64-byte BLAKE2b hash instead of the message, and the tag "ED"
    // instead of "Ed" tells the reader which one to check.
    if (prehashed) {
      std::array<uint8_t, 64> h{};
      crypto_generichash(h.data(), h.size(), reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                         nullptr, 0);
      signed_bytes = bytes_of(h);
    }
    std::array<uint8_t, 64> sig{}, global{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(signed_bytes.data()),
                         signed_bytes.size(), sk.data());
    // The second signature covers the first one and the trusted comment together, so neither can
    // be changed or swapped alone.
    const std::string g = bytes_of(sig) + trusted;
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const uint8_t*>(g.data()), g.size(), sk.data());
    // The signature line holds 74 bytes: 2 for the tag, 8 for the id and 64 for the signature.
    return "untrusted comment: signature from a test key\n" + b64((prehashed ? "ED" : "Ed") + bytes_of(id) + bytes_of(sig)) +
           "\ntrusted comment: " + trusted + "\n" + b64(bytes_of(global)) + "\n";
  }
};

// Input comes from /dev/null, so a tool that prompts cannot stall the tests. Zero means success.
inline int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()); }

// A key pair made by the minisign tool (no password) in `dir`.
struct ToolKey {
  fs::path dir;
  explicit ToolKey(fs::path d) : dir(std::move(d)) {
    fs::create_directories(dir);
    if (run("minisign -G -W -p '" + (dir / "key.pub").string() + "' -s '" + (dir / "key.sec").string() + "'") != 0)
      throw std::runtime_error("minisign -G failed");
  }
  std::string public_file() const { return read_file(dir / "key.pub"); }
  std::string setting() const { return b64(public_file()); }
  // The signature file minisign writes for `data` ("-l": the older "Ed" form).
  std::string sign(const std::string& data, const std::string& trusted, bool legacy = false) const {
    const fs::path msg = dir / "message", sig = dir / "message.minisig";
    write_file(msg, data);
    // Removes an earlier signature, so that what is read back comes from this run.
    fs::remove(sig);
    if (run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir / "key.sec").string() + "' -m '" +
            msg.string() + "' -t '" + trusted + "'") != 0)
      throw std::runtime_error("minisign -S failed");
    return read_file(sig);
  }
  // Whether the tool accepts `signature` of `data` with `public_file`.
  static bool verifies(const fs::path& dir, const std::string& public_file, const std::string& data,
                       const std::string& signature) {
    write_file(dir / "v.pub", public_file);
    write_file(dir / "v.data", data);
    // The tool is given no signature path and looks for the data file's name plus ".minisig", so
    // these two names must stay paired.
    write_file(dir / "v.data.minisig", signature);
    return run("minisign -V -p '" + (dir / "v.pub").string() + "' -m '" + (dir / "v.data").string() + "'") == 0;
  }
};

}  // namespace updater_test
