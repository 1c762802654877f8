// Shared pieces of the database tests: a temp data directory, key stores
// that accept or refuse, and files written under a chosen key.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <memory>
#include <string>

#include "ferngrove/scaffold/commands.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::scaffold::testing {

namespace fs = std::filesystem;
namespace json = support::json;

// The wording of the not_available error, for building expected messages.
inline const std::string kNotAvailable = "biometric authentication not available";

// A store that keeps what it is given, like a keyring that works: saves
// never replace, and loads can be made to fail as a locked or vanished
// keyring would.
struct FakeStore final : KeyStore {
  // Held through a shared pointer so that a test can still steer and inspect it after the store
  // has moved into a state. Two stores pointing at one of these act like two processes over one
  // keyring.
  struct Shared {
    std::map<std::string, DeviceKey, std::less<>> stored;
    std::optional<keychain::BiometricError> load_error;
    bool refuse_saves = false;
    // Another process saves this key just before our save lands.
    std::optional<DeviceKey> racing;
    // Atomic because tests open databases from several threads at once.
    std::atomic<int> saves{0}, loads{0};

    // Plants a key directly, replacing an existing one and bypassing the save counter and the
    // refusals.
    void keep(std::string_view account, const DeviceKey& key) { stored.insert_or_assign(std::string(account), key); }
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();

  KeyLoad load_device_key(std::string_view account) override {
    ++s->loads;
    if (s->load_error) return support::Err{*s->load_error};
    auto found = s->stored.find(account);
    // No stored key is a success holding an empty optional, not an error. The difference matters:
    // a key may be minted when none exists, but not when the store fails to answer.
    if (found == s->stored.end()) return std::optional<DeviceKey>{};
    return std::optional<DeviceKey>{found->second};
  }
  keychain::KeychainStatus save_device_key(std::string_view account, const DeviceKey& key) override {
    ++s->saves;
    if (s->refuse_saves) return support::Err{keychain::BiometricError::not_available()};
    // The exchange empties the field, so the race happens once. The rival key is stored first, and
    // the check below then refuses the caller's own.
    if (s->racing) s->keep(account, *std::exchange(s->racing, std::nullopt));
    if (s->stored.count(account))
      return support::Err{keychain::BiometricError::keychain("a secret is already stored for '" + std::string(account) + "'")};
    s->keep(account, key);
    return support::ok_unit;
  }
};

// Fills all 32 bytes with one value, so different fills give different keys: key_of(2) cannot read
// a file written under key_of(9).
inline DeviceKey key_of(uint8_t fill) {
  std::array<uint8_t, 32> b;
  b.fill(fill);
  return DeviceKey(std::span<const uint8_t, 32>(b));
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "fg-scaffold-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A data directory with a state over it.
struct Env {
  // Declared first and therefore destroyed last: the state is gone before its folder is removed.
  TempDir dir;
  FakeStore::Shared* store = nullptr;
  std::shared_ptr<FakeStore::Shared> fake;  // for a second state over the same store
  std::unique_ptr<ScaffoldSqlState> state;
  DataDir data;

  explicit Env(bool accepting = true, size_t answer_limit = ScaffoldSqlState::kAnswerLimit) {
    auto fake = std::make_unique<FakeStore>();
    // Taken before the store is moved into the state below; the shared pointer kept next keeps
    // this raw one valid.
    store = fake->s.get();
    this->fake = fake->s;
    store->refuse_saves = !accepting;
    fs::path data = dir.path();
    state = std::make_unique<ScaffoldSqlState>(std::move(fake), answer_limit);
    // Captures the local path by value, not the member of the same name, so copies of the function
    // do not depend on this object.
    this->data = [data]() -> support::Result<fs::path> { return data; };
  }
  fs::path folder() const { return database_folder(dir.path()); }
  fs::path file(std::string_view name) const { return database_file(folder(), name); }
};

inline json::Array params(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v->as_array();
}

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// shows the error text.
inline std::string rows_text(const support::Result<json::Value>& r) {
  if (!r) return "error: " + r.error();
  return json::write(*r);
}

inline std::string rows(const support::Result<std::vector<ScaffoldDatabaseInspection>>& r) {
  if (!r) return "error: " + r.error();
  return json::write(to_json(*r));
}

// Writes a database file under `key` with bare SQLCipher.
inline void write_encrypted(const fs::path& file, const DeviceKey& key, const char* sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  SecretText batch = keying_batch(key);
  // Keying must come before the first statement that touches the file. The copy into a string
  // supplies the terminating zero that sqlite3_exec needs.
  ASSERT_EQ(sqlite3_exec(db, std::string(batch.view()).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// No key is set, so the file is ordinary unencrypted SQLite, which a keyed open cannot read.
inline void write_plain_sqlite(const fs::path& file) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Creates parent folders and replaces earlier content. The temporary stream closes at the end of
// the statement, so the bytes can be read back at once.
inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, the same as an empty one.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline const std::string kLeaseA = "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
inline const std::string kLeaseB = "BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB";

}  // namespace ferngrove::scaffold::testing
