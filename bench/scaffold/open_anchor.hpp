// What the database benchmarks share: a key store in memory, the
// best-of-runs timer and the
// anchor of the open figures, bare SQLCipher opening an encrypted file with
// the raw 32-byte key and reading its schema, as an open's probe does.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "ferngrove/scaffold/state.hpp"

namespace ferngrove::scaffold::bench {

// Keeps one key in memory.
struct MemoryStore final : KeyStore {
  std::optional<DeviceKey> key;
  KeyLoad load_device_key(std::string_view) override { return key; }
  keychain::KeychainStatus save_device_key(std::string_view, const DeviceKey& k) override {
    key = k;
    return support::ok_unit;
  }
};

// What a bare loop over the benchmarks' notes rows (id, title, body,
// score, created, tag) touches of one row, so the compiler keeps every
// column's read.
inline size_t touch_notes_row(sqlite3_stmt* st) {
  size_t touched = static_cast<size_t>(sqlite3_column_int64(st, 0));
  touched += static_cast<size_t>(sqlite3_column_bytes(st, 1)) + (sqlite3_column_text(st, 1) != nullptr);
  touched += static_cast<size_t>(sqlite3_column_bytes(st, 2)) + (sqlite3_column_text(st, 2) != nullptr);
  touched += static_cast<size_t>(sqlite3_column_double(st, 3));
  touched += static_cast<size_t>(sqlite3_column_int64(st, 4));
  touched += static_cast<size_t>(sqlite3_column_bytes(st, 5)) + (sqlite3_column_text(st, 5) != nullptr);
  return touched;
}

// The fastest of `runs` runs of fn, in milliseconds.
inline double best_ms(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  return best;
}

// The connection, or nullptr with a description of the failed step.
inline sqlite3* bare_open(const std::filesystem::path& file, const DeviceKey& key, std::string& failed) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    failed = "bare open";
  } else if (SecretText batch = keying_batch(key);
             sqlite3_exec(db, std::string(batch.view()).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    failed = "bare key";
  } else if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
    failed = "bare probe";
  } else {
    return db;
  }
  sqlite3_close(db);
  return nullptr;
}

}  // namespace ferngrove::scaffold::bench
