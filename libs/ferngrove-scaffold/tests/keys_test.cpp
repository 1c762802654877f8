// Device keys across runs and processes, and the files an open must never
// give up: damaged ones, busy ones, and ones another window has open.
#include <thread>

#include "fixture.hpp"

namespace ferngrove::scaffold::testing {
namespace {

std::vector<std::string> orphans(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".orphaned-") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

std::string query(ScaffoldSqlState& state, const std::string& window, const std::string& db, const std::string& sql) {
  return rows_text(scaffold_sql_query(state, window, db, sql, {}, std::nullopt));
}

// A key saved in an earlier run is used as it is; while the store cannot
// answer, nothing is minted, saved, replaced or set aside.
TEST(DeviceKeys, LoadedFirstAndNeverReplacedWhileTheStoreFails) {
  Env env;
  env.store->keep(kDeviceKeyAccount, key_of(2));
  write_encrypted(env.file("notes"), key_of(2), "CREATE TABLE t(x); INSERT INTO t VALUES ('kept');");
  const std::string before = read_file(env.file("notes"));
  struct Case {
    keychain::BiometricError error;
    std::string text;
  } cases[] = {
      {keychain::BiometricError::cancelled(), "scaffold: cannot persist db key: biometric authentication cancelled"},
      {keychain::BiometricError::keychain("no such session"), "scaffold: cannot persist db key: keychain error: no such session"},
      {keychain::BiometricError::not_available(), "scaffold: cannot persist db key: " + kNotAvailable},
  };
  for (const auto& c : cases) {
    env.store->load_error = c.error;
    EXPECT_EQ(scaffold_sql_open(*env.state, env.data, "main", "notes").error(), c.text);
  }
  EXPECT_EQ(env.store->saves, 0);
  EXPECT_EQ(read_file(env.file("notes")), before);
  EXPECT_TRUE(orphans(env.folder()).empty());

  env.store->load_error.reset();
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "notes").ok());
  EXPECT_EQ(query(*env.state, "main", "notes", "SELECT x FROM t"), R"([{"x":"kept"}])");
  EXPECT_EQ(env.store->saves, 0);
  EXPECT_FALSE(env.state->key_minted());
}

// Opens racing for the first key mint one; later opens use the key held in
// memory without asking the store.
TEST(DeviceKeys, ConcurrentFirstOpensMintOnce) {
  Env env;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (scaffold_sql_open(*env.state, env.data, "main", "db" + std::to_string(i)).ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(env.store->saves, 1);
  EXPECT_EQ(env.store->loads, 1);
  EXPECT_TRUE(env.state->key_minted());
}

// Another process saved its key between our load and our save: ours gives
// way, and both processes read the same database.
TEST(DeviceKeys, ALostSaveRaceTakesTheStoredKey) {
  Env env;
  env.store->racing = key_of(8);
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "n").ok());
  ASSERT_TRUE(scaffold_sql_exec(*env.state, "main", "n", "CREATE TABLE t(x); INSERT INTO t VALUES (1)", {}, std::nullopt).ok());
  EXPECT_TRUE(env.store->stored.at(std::string(kDeviceKeyAccount)) == key_of(8));
  EXPECT_FALSE(env.state->key_minted());

  auto other = std::make_unique<FakeStore>();
  other->s = env.fake;
  ScaffoldSqlState second(std::move(other));
  ASSERT_TRUE(scaffold_sql_open(second, env.data, "main", "n").ok());
  EXPECT_EQ(query(second, "main", "n", "SELECT x FROM t"), R"([{"x":1}])");
}

// A file the key reads but that is damaged further on is reported as
// damaged and left alone, even by an open whose key was minted here.
TEST(DamagedFiles, AreToldFromAWrongKeyAndNeverSetAside) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
  } cases[] = {
      {"flipped", [](const fs::path& f) {
         std::string bytes = read_file(f);
         for (size_t page = 1; page * 4096 < bytes.size(); ++page) bytes[page * 4096 + 200] ^= 0x01;
         write_file(f, bytes);
       }},
      {"truncated", [](const fs::path& f) { fs::resize_file(f, 4096 + 512); }},
      // Past the salt of the first 16 bytes: only the first page fails.
      {"first-page", [](const fs::path& f) {
         std::string bytes = read_file(f);
         bytes[200] ^= 0x01;
         write_file(f, bytes);
       }},
  };
  for (const auto& c : cases) {
    Env env;
    ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", c.name).ok());
    // Enough tables that the schema fills pages beyond the first.
    std::string ddl;
    for (int i = 0; i < 80; ++i)
      ddl += "CREATE TABLE table_with_a_long_name_" + std::to_string(i) + "(column_" + std::string(40, 'x') + ");";
    ASSERT_TRUE(scaffold_sql_exec(*env.state, "main", c.name, ddl, {}, std::nullopt).ok());
    ASSERT_TRUE(scaffold_sql_exec(*env.state, "main", c.name, "PRAGMA wal_checkpoint(TRUNCATE)", {}, std::nullopt).ok());
    ASSERT_TRUE(scaffold_sql_close(*env.state, "main", c.name, std::nullopt).ok());
    c.damage(env.file(c.name));
    const std::string before = read_file(env.file(c.name));

    auto r = scaffold_sql_open(*env.state, env.data, "main", c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().starts_with("scaffold: '" + std::string(c.name) + "' is damaged (")) << r.error();
    EXPECT_TRUE(r.error().ends_with("); the file at \"" + env.file(c.name).string() + "\" was left as it is")) << r.error();
    EXPECT_EQ(rows(scaffold_sql_retire_unreadable(*env.state, env.data, {c.name})),
              R"([{"database":")" + std::string(c.name) + R"(","state":"unknown","reason":"probe_failed"}])");
    EXPECT_EQ(read_file(env.file(c.name)), before) << c.name;
    EXPECT_TRUE(orphans(env.folder()).empty()) << c.name;
  }
}

// Another process holding the file locked past the busy wait is no reason
// to set it aside.
TEST(BusyFiles, AreNotSetAside) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "held").ok());
  ASSERT_TRUE(scaffold_sql_exec(*env.state, "main", "held", "PRAGMA journal_mode = DELETE; CREATE TABLE t(x)", {}, std::nullopt).ok());
  ASSERT_TRUE(scaffold_sql_close(*env.state, "main", "held", std::nullopt).ok());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(env.file("held").c_str(), &holder), SQLITE_OK);
  SecretText batch = keying_batch(env.store->stored.at(std::string(kDeviceKeyAccount)));
  ASSERT_EQ(sqlite3_exec(holder, std::string(batch.view()).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);

  auto r = scaffold_sql_open(*env.state, env.data, "main", "held");
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(r.ok() ? "" : r.error(),
            "scaffold: cannot read 'held' at \"" + env.file("held").string() + "\": database is locked");
  EXPECT_TRUE(orphans(env.folder()).empty());
  EXPECT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "held").ok());
}

// A file another window still has open keeps its name while that window's
// connection lives; once it is closed, the unreadable file goes aside.
TEST(SetAside, WaitsForOtherWindowsConnections) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "first").ok());  // mints here
  write_encrypted(env.file("shared"), key_of(9), "CREATE TABLE t(x)");
  {
    auto registry = env.state->connections();
    auto db = sql::Db::open(env.file("shared"), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    registry.value()->emplace(connection_key("w-1", "shared"), std::make_shared<ScaffoldConnection>(std::move(*db), std::nullopt));
  }
  const std::string before = read_file(env.file("shared"));
  auto r = scaffold_sql_open(*env.state, env.data, "main", "shared");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("scaffold: 'shared' exists but cannot be read with the device key")) << r.error();
  EXPECT_EQ(read_file(env.file("shared")), before);
  EXPECT_TRUE(orphans(env.folder()).empty());

  close_window(*env.state, "w-1");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "shared").ok());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(orphans(env.folder()).size(), 1u);
}

}  // namespace
}  // namespace ferngrove::scaffold::testing
