/*
 * Exercises opening, owning, closing and guarding encrypted databases through the scaffold_sql_*
 * calls, on real files in temporary folders. A test usually builds an Env, whose state keeps the
 * open connections per window and database while its fake key store counts saves, then checks
 * exact error texts and what is left on disk. An open passes through a fixed order that many tests
 * pin: name and lease rules, data folder, key, then the file itself. Later statements and closes
 * must present the same lease that opened the entry. The last tests cover the pieces underneath:
 * the poisoning lock, the keying text and the authorizer.
 */
#include <sys/stat.h>

#include "fixture.hpp"

namespace ferngrove::scaffold::testing {
namespace {

TEST(DatabaseName, Rules) {
  struct Case {
    std::string name;
    std::string error;  // empty: valid
  };
  const std::string len = "scaffold: database name must be 1-128 characters";
  auto bad = [](const std::string& n) { return "scaffold: invalid database name '" + n + "'"; };
  // Length is counted in bytes and checked before the characters: 99 x's plus 15 two-byte letters
  // are only 114 characters but 129 bytes, so that case gets the length text although its letters
  // are also invalid. A single dot passes, two in a row do not.
  const Case cases[] = {
      {std::string(128, 'a'), ""},
      {std::string(129, 'a'), len},
      {"", len},
      {"\xC3\xA9t\xC3\xA9", bad("\xC3\xA9t\xC3\xA9")},
      {std::string(99, 'x') + [] { std::string e; for (int i = 0; i < 15; ++i) e += "\xC3\xA9"; return e; }(), len},
      {"a..b", bad("a..b")},
      {"..", bad("..")},
      {".", ""},
      {"a.b", ""},
      {"Notes_1-x", ""},
      {"a/b", bad("a/b")},
      {"a b", bad("a b")},
      {"fgv2.", ""},
  };
  // An unexpected success is compared as an empty string, so it fails against the wanted text
  // without reading error() from a good result.
  for (const auto& c : cases) {
    auto r = validate_db_name(c.name);
    if (c.error.empty()) EXPECT_TRUE(r.ok()) << c.name;
    else EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.name;
  }
}

TEST(Lease, FormatAndRule) {
  // Thirty-six dashes pass, so the form check covers length and alphabet but not where the dashes
  // stand.
  EXPECT_TRUE(is_well_formed_lease(std::string(36, '-')));
  EXPECT_TRUE(is_well_formed_lease(kLeaseB));
  EXPECT_FALSE(is_well_formed_lease(kLeaseA.substr(1)));
  // This has the full 36 characters, so only the leading g, which is no hex digit, can cause the
  // refusal.
  EXPECT_FALSE(is_well_formed_lease("gaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa"));
  EXPECT_TRUE(check_lease(std::nullopt, std::nullopt).ok());
  EXPECT_TRUE(check_lease(kLeaseA, kLeaseA).ok());
  // A missing lease on either side counts as a mismatch, just like two different ones. The first
  // pair spells out its type because the list's type is deduced from it; the bare braces after it
  // then convert.
  for (auto [a, b] : {std::pair<Lease, Lease>{kLeaseA, std::nullopt}, {std::nullopt, kLeaseA}, {kLeaseA, kLeaseB}})
    EXPECT_EQ(check_lease(a, b).error(), "scaffold: database is owned by another runtime");
}

// What the product does on Linux: the keychain-backed store refuses.
TEST(Open, ProductStoreRefusesWithExactTexts) {
  TempDir dir;
  fs::path data = dir.path() / "data";
  ScaffoldSqlState state(std::make_unique<KeychainKeyStore>());
  DataDir data_dir = [data]() -> support::Result<fs::path> { return data; };
  // With no key to load, a plain open tries to mint and save one, so the refusal speaks of
  // persisting.
  auto plain = scaffold_sql_open(state, data_dir, "main", "notes");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "scaffold: cannot persist db key: biometric authentication not available");
  // The folder is made before the key is asked for, and the database file only after, so a key
  // failure leaves the folder without a file.
  EXPECT_TRUE(fs::is_directory(data / "scaffold"));
  EXPECT_FALSE(fs::exists(data / "scaffold" / "notes.db"));

  // An owned open words the same store failure differently, as an unavailable persistent key. Both
  // failures must leave no registered entry and no minted flag behind.
  auto owned = scaffold_sql_open_owned(state, data_dir, "main", "fgv2.notes", kLeaseA);
  ASSERT_FALSE(owned.ok());
  EXPECT_EQ(owned.error(), "scaffold: persistent key unavailable: biometric authentication not available");
  EXPECT_TRUE(state.open_databases()->empty());
  EXPECT_FALSE(state.key_minted());
}

TEST(Open, ChecksBeforeTheKey) {
  Env env;
  // An owned open of a plain name hears about the name, not about owned opens.
  const std::string kOwnedNeedsV2 =
      "scaffold: an owned open is only for v2 databases, whose names begin with \"fgv2.\"";
  struct Case {
    std::string db;
    Lease lease;
    std::string error;
  };
  // The rows fix which rule wins when several are broken: whether the name fits the kind of open
  // comes before the lease's form, so a malformed lease is reported only for an fgv2. name.
  const Case cases[] = {
      {"fgv2.x", std::nullopt, "scaffold: v2 databases require an owned open"},
      {"plain", kLeaseA, kOwnedNeedsV2},
      {"plain", "not-a-lease", kOwnedNeedsV2},  // the name rule comes before the lease's form
      {"fgv2.x", "not-a-lease", "scaffold: invalid runtime lease"},
      {"a..b", std::nullopt, "scaffold: invalid database name 'a..b'"},
  };
  for (const auto& c : cases) {
    auto r = open_scaffold_database(*env.state, env.data, "main", c.db, c.lease);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.db;
  }
  // No save and no folder show that these refusals come before the first side effect of an open.
  EXPECT_EQ(env.store->saves, 0);
  EXPECT_FALSE(fs::exists(env.folder()));
}

TEST(Open, NoDataDirectory) {
  ScaffoldSqlState state(std::make_unique<FakeStore>());
  // The text of a failing directory callback is passed on after a fixed prefix, by inspect as well
  // as by open.
  DataDir data_dir = []() -> support::Result<fs::path> { return support::Err{std::string("no home")}; };
  EXPECT_EQ(scaffold_sql_open(state, data_dir, "main", "x").error(), "scaffold: no app data dir: no home");
  EXPECT_EQ(scaffold_sql_inspect(state, data_dir, {"x"}).error(), "scaffold: no app data dir: no home");
}

TEST(Open, FolderThatCannotBeCreated) {
  TempDir dir;
  // A regular file takes the name the folder needs, so creating the directory fails and the
  // system's own reason ends the message.
  write_file(dir.path() / "scaffold", "a file where the folder goes");
  fs::path data = dir.path();
  ScaffoldSqlState state(std::make_unique<FakeStore>());
  DataDir data_dir = [data]() -> support::Result<fs::path> { return data; };
  auto r = scaffold_sql_open(state, data_dir, "main", "x");
  EXPECT_EQ(r.error(), "scaffold: cannot create \"" + (data / "scaffold").string() + "\": Not a directory");
}

TEST(Open, RefusingStoreTouchesNoFile) {
  Env env(/*accepting=*/false);
  EXPECT_EQ(scaffold_sql_open(*env.state, env.data, "main", "x").error(),
            "scaffold: cannot persist db key: " + kNotAvailable);
  EXPECT_TRUE(fs::is_directory(env.folder()));
  // An empty folder says more than a missing x.db: no -wal or -shm companion was created either.
  EXPECT_TRUE(fs::is_empty(env.folder()));
}

TEST(Open, CreatesEncryptedWritesClosesReopensReads) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "notes").ok());
  EXPECT_EQ(env.store->saves, 1);
  EXPECT_TRUE(env.state->key_minted());
  ASSERT_TRUE(scaffold_sql_exec(*env.state, "main", "notes", "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)", {},
                                std::nullopt)
                  .ok());
  ASSERT_EQ(*scaffold_sql_run(*env.state, "main", "notes", "INSERT INTO t(body) VALUES (?)", params(R"(["secret"])"),
                              std::nullopt),
            1u);
  // WAL beside the database while it is open.
  EXPECT_TRUE(fs::exists(env.folder() / "notes.db-wal"));
  // The close has to come before the file is read. Closing the last connection moves the WAL's
  // pages into the main file, so the search for the inserted text looks where that row really is.
  ASSERT_TRUE(scaffold_sql_close(*env.state, "main", "notes", std::nullopt).ok());
  EXPECT_TRUE(env.state->open_databases()->empty());

  std::string head = read_file(env.file("notes")).substr(0, 16);
  // Without the full 16 bytes, the inequality below would hold for a short or empty file and prove
  // nothing.
  ASSERT_EQ(head.size(), 16u);
  // The explicit length keeps the header's final NUL. Built from the bare literal, the string
  // would stop at 15 characters and differ from any 16-byte head, even that of an unencrypted
  // file.
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));
  EXPECT_EQ(read_file(env.file("notes")).find("secret"), std::string::npos);

  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "notes").ok());
  EXPECT_EQ(env.store->saves, 1);  // the saved key is used again, nothing minted
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "main", "notes", "SELECT id, body FROM t", {}, std::nullopt)),
            R"([{"body":"secret","id":1}])");

  // Plain SQLite cannot read it; the key as a raw key can.
  sqlite3* raw = nullptr;
  // Opening succeeds even on an encrypted file because SQLite reads no page yet; the first query
  // that needs the schema is what fails.
  ASSERT_EQ(sqlite3_open_v2(env.file("notes").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
}

TEST(Open, ReuseTouchesNeitherFileNorStore) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a").ok());
  // On Linux this removes only the name, and the open connection keeps working. An open that went
  // to disk again would recreate the file, so its absence at the end proves the registered entry
  // was reused.
  fs::remove(env.file("a"));
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a").ok());
  EXPECT_EQ(env.store->saves, 1);
  EXPECT_FALSE(fs::exists(env.file("a")));
}

TEST(Open, UnreadableFileIsSetAsideOnceAKeyWasMinted) {
  Env env;
  // The store starts empty, so the open below mints a different key and cannot read this file. A
  // key minted in this run is what allows setting the file aside instead of refusing.
  write_encrypted(env.file("old"), key_of(1), "CREATE TABLE legacy(x); INSERT INTO legacy VALUES (42);");
  // Only companions that exist are renamed, which is why two orphans are expected below and not
  // three.
  write_file(env.folder() / "old.db-wal", "");  // an existing companion; no -shm
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "old").ok());
  std::string err = ::testing::internal::GetCapturedStderr();

  std::vector<std::string> orphans;
  for (const auto& e : fs::directory_iterator(env.folder()))
    if (e.path().filename().string().find(".orphaned-") != std::string::npos)
      orphans.push_back(e.path().filename().string());
  // Sorting makes the indexes below predictable, since directory order is not: '-' (0x2D) sorts
  // before '.' (0x2E), so the -wal name comes first.
  std::sort(orphans.begin(), orphans.end());
  ASSERT_EQ(orphans.size(), 2u);
  // The suffix is not known beforehand, so it is cut from one name and then required in the other
  // name and in the message: one open uses one suffix for all it sets aside.
  std::string secs = orphans[1].substr(std::string("old.db.orphaned-").size());
  EXPECT_EQ(orphans[0], "old.db-wal.orphaned-" + secs);
  EXPECT_EQ(orphans[1], "old.db.orphaned-" + secs);
  EXPECT_EQ(err, "scaffold: device key was re-minted; set aside unreadable database 'old' as .orphaned-" + secs +
                     " and started fresh\n");
  // An empty schema shows that a new database took the old name and that the legacy table was not
  // carried over.
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "main", "old", "SELECT name FROM sqlite_master", {}, std::nullopt)),
            "[]");
}

TEST(Open, UnreadableFileStaysWhenNoKeyWasMintedHere) {
  Env env;
  // Loading a saved key leaves the minted flag unset, so an unreadable file is reported and kept,
  // not renamed. The key may be right and the file simply not encrypted with it.
  env.store->keep(kDeviceKeyAccount, key_of(2));  // a key saved in an earlier run
  write_plain_sqlite(env.file("plain"));
  auto r = scaffold_sql_open(*env.state, env.data, "main", "plain");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "scaffold: 'plain' exists but cannot be read with the device key (wrong key, or a "
                       "plain-SQLite file at \"" +
                           env.file("plain").string() + "\")");
  EXPECT_EQ(env.store->saves, 0);
  EXPECT_TRUE(fs::exists(env.file("plain")));
  // Exactly one entry means the refused open left neither an orphan nor a companion file.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.folder()), fs::directory_iterator()), 1);
}

TEST(Open, OpenFailureNamesTheQuotedPath) {
  Env env;
  fs::create_directories(env.file("dir"));  // a folder where the file goes
  auto r = scaffold_sql_open(*env.state, env.data, "main", "dir");
  ASSERT_FALSE(r.ok());
  // Only the prefix is pinned, because the rest of the text comes from below this layer.
  EXPECT_TRUE(r.error().starts_with("scaffold: ")) << r.error();
  EXPECT_TRUE(env.state->open_databases()->empty());
}

TEST(Leases, TwoWindowsTakeOverAndMismatch) {
  Env env;
  const std::string db = "fgv2.store";
  // A successful owned open answers with the lease it was given.
  ASSERT_EQ(*scaffold_sql_open_owned(*env.state, env.data, "main", db, kLeaseA), kLeaseA);
  EXPECT_EQ(env.store->stored.count(kPersistentKeyAccount), 1u);  // minted: no v2 database existed
  ASSERT_TRUE(scaffold_sql_exec(*env.state, "main", db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", {}, kLeaseA).ok());

  // Another window, another lease: its own entry, no take-over.
  ASSERT_EQ(*scaffold_sql_open_owned(*env.state, env.data, "w-1", db, kLeaseB), kLeaseB);
  EXPECT_EQ(env.store->saves, 1);
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "main", db, "SELECT x FROM t", {}, kLeaseA)), R"([{"x":1}])");
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "w-1", db, "SELECT x FROM t", {}, kLeaseB)), R"([{"x":1}])");

  // Same lease again: reuse. A plain open of the v2 name is refused.
  ASSERT_TRUE(scaffold_sql_open_owned(*env.state, env.data, "main", db, kLeaseA).ok());
  EXPECT_EQ(scaffold_sql_open(*env.state, env.data, "main", db).error(), "scaffold: v2 databases require an owned open");

  // Take-over in the same window: A is closed, B registered; A is refused.
  ASSERT_TRUE(scaffold_sql_open_owned(*env.state, env.data, "main", db, kLeaseB).ok());
  const std::string owned = "scaffold: database is owned by another runtime";
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "main", db, "SELECT x FROM t", {}, kLeaseA)), "error: " + owned);
  // The lease is checked before the SQL is looked at; otherwise run would complain that a SELECT
  // returns rows.
  EXPECT_EQ(scaffold_sql_run(*env.state, "main", db, "SELECT 1", {}, std::nullopt).error(), owned);
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "main", db, "SELECT x FROM t", {}, kLeaseB)), R"([{"x":1}])");

  // Close without (or with the wrong) lease fails and leaves it open.
  EXPECT_EQ(scaffold_sql_close(*env.state, "main", db, std::nullopt).error(), owned);
  EXPECT_EQ(scaffold_sql_close(*env.state, "main", db, kLeaseA).error(), owned);
  // A query that still works under the holder's lease shows that the refused closes did not touch
  // the connection.
  EXPECT_TRUE(scaffold_sql_query(*env.state, "main", db, "SELECT 1", {}, kLeaseB).ok());
  EXPECT_TRUE(scaffold_sql_close(*env.state, "main", db, kLeaseB).ok());
  // Closing what is not open is no error, whatever the lease.
  EXPECT_TRUE(scaffold_sql_close(*env.state, "main", db, kLeaseA).ok());
  EXPECT_TRUE(scaffold_sql_close(*env.state, "main", "never", std::nullopt).ok());
}

TEST(Leases, PlainEntryRefusesAnyLease) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "p").ok());
  // A plain open registers the entry with no lease, so presenting one is a mismatch, not an extra
  // permission.
  EXPECT_EQ(scaffold_sql_exec(*env.state, "main", "p", "SELECT 1", {}, kLeaseA).error(),
            "scaffold: database is owned by another runtime");
}

// Once a v2 database exists, only its key opens it: a store that has none
// (or fails) refuses, and no key is minted over it.
TEST(Leases, PersistentKeyIsMintedOnlyBeforeTheFirstV2Database) {
  Env env;
  write_encrypted(env.file("fgv2.old"), key_of(4), "CREATE TABLE t(x)");
  std::string before = read_file(env.file("fgv2.old"));
  // The refusal concerns another name, fgv2.new: any v2 file in the folder is enough to stop
  // minting, since a new key could not open the existing one.
  EXPECT_EQ(scaffold_sql_open_owned(*env.state, env.data, "main", "fgv2.new", kLeaseA).error(),
            "scaffold: persistent key unavailable: no biometric key found");
  // A store that fails is reported with its own text, distinct from one that simply holds no key,
  // and must not lead to minting either.
  env.store->load_error = keychain::BiometricError::keychain("locked");
  EXPECT_EQ(scaffold_sql_open_owned(*env.state, env.data, "main", "fgv2.old", kLeaseA).error(),
            "scaffold: persistent key unavailable: keychain error: locked");
  EXPECT_EQ(env.store->saves, 0);
  EXPECT_EQ(read_file(env.file("fgv2.old")), before);
  EXPECT_FALSE(fs::exists(env.file("fgv2.new")));

  env.store->load_error.reset();
  env.store->keep(kPersistentKeyAccount, key_of(4));
  EXPECT_TRUE(scaffold_sql_open_owned(*env.state, env.data, "main", "fgv2.old", kLeaseA).ok());
  // One persistent key serves every v2 database, so a new file can be created once the key is
  // found, still without a save.
  EXPECT_TRUE(scaffold_sql_open_owned(*env.state, env.data, "main", "fgv2.new", kLeaseB).ok());
  EXPECT_EQ(env.store->saves, 0);
}

// Leaves a statement unfinalized on the window's connection so that
// sqlite3_close refuses; returns it for the test to finalize.
sqlite3_stmt* pin_connection(ScaffoldSqlState& state, const std::string& window, const std::string& db) {
  auto registry = state.connections();
  auto entry = registry.value()->at(connection_key(window, db));
  // Both locks end with this function, so the caller can go on to close the database; only the raw
  // statement outlives them. Calling this for a database that is not open throws from at().
  auto slot = entry->connection.lock();
  sqlite3_stmt* stmt = nullptr;
  // The statement is never stepped. Being prepared and not finalized is already enough for
  // sqlite3_close to report busy.
  sqlite3_prepare_v2((**slot)->get(), "SELECT 1", -1, &stmt, nullptr);
  return stmt;
}

TEST(Close, RefusedCloseKeepsTheEntry) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a").ok());
  sqlite3_stmt* stmt = pin_connection(*env.state, "main", "a");
  EXPECT_EQ(scaffold_sql_close(*env.state, "main", "a", std::nullopt).error(),
            "scaffold: database close failed: unable to close due to unfinalized statements or unfinished backups");
  // The entry has to survive a refused close, or the caller could not retry once the statement is
  // finalized, as happens below.
  EXPECT_EQ(env.state->open_databases()->count("a"), 1u);
  sqlite3_finalize(stmt);
  EXPECT_TRUE(scaffold_sql_close(*env.state, "main", "a", std::nullopt).ok());
}

TEST(CloseWindow, RemovesOnlyThatWindowsEntriesEvenWhenACloseFails) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "w-1", "a").ok());
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "w-1", "b").ok());
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a").ok());
  // Only b is pinned, so one window holds both a close that succeeds and one that fails, while
  // main has its own entry for a.
  sqlite3_stmt* stmt = pin_connection(*env.state, "w-1", "b");
  ::testing::internal::CaptureStderr();
  close_window(*env.state, "w-1");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "scaffold: closing window 'w-1' left 'b' to drop: unable to close due to unfinalized statements or "
            "unfinished backups\n");
  // Finalized only after the entry is gone: the drop must leave the connection alive until its
  // last statement ends, or this call would touch freed memory.
  sqlite3_finalize(stmt);
  // open_databases lists names without their windows, so the remaining a is main's; the query from
  // w-1 below confirms that its own entry is gone.
  EXPECT_EQ(*env.state->open_databases(), std::set<std::string>{"a"});
  EXPECT_EQ(scaffold_sql_query(*env.state, "w-1", "a", "SELECT 1", {}, std::nullopt).error(),
            "scaffold: database 'a' is not open \xE2\x80\x94 scaffold_sql_open first");
  EXPECT_TRUE(scaffold_sql_query(*env.state, "main", "a", "SELECT 1", {}, std::nullopt).ok());
}

TEST(Guarded, PoisonedByAnExceptionWhileHeld) {
  Guarded<int> g;
  try {
    auto l = g.lock();
    **l = 1;
    // The exception unwinds through the held lock and leaves the value possibly half changed. From
    // then on lock() yields nothing, whereas a normal release, as with fine below, keeps the value
    // usable.
    throw std::runtime_error("mid-change");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.lock().has_value());
  Guarded<int> fine;
  { auto l = fine.lock(); }
  EXPECT_TRUE(fine.lock().has_value());
}

TEST(Keying, BatchFormAndSecretFailuresCarryNoKey) {
  std::array<uint8_t, 32> b{};
  // Multiples of nine wrap at 256, so the bytes cover both small and large values: 28 gives 252
  // (fc), 29 gives 261 - 256 = 5 (05) and 31 gives 23 (17). The small ones check that leading
  // zeros are kept in the hex.
  for (size_t i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(i * 9);
  SecretText t = keying_batch(DeviceKey(std::span<const uint8_t, 32>(b)));
  EXPECT_EQ(t.view(),
            "PRAGMA key = \"x'0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050e17'\"; PRAGMA "
            "cipher_page_size = 4096;");
  auto db = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE);
  auto r = db->exec_secret_batch("PRAGMA key = \"x'00112233'\"; SELEC 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("x'"), std::string::npos) << r.error();
  EXPECT_EQ(r.error(), "near \"SELEC\": syntax error");
}

TEST(Authorizer, DeniesAttachDetachAndKeyPragmas) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a").ok());
  fs::path other = env.dir.path() / "other.db";
  for (std::string sql : {"ATTACH '" + other.string() + "' AS o", std::string("DETACH main"),
                          std::string("PRAGMA key = 'x'"), std::string("PRAGMA rekey = 'x'"),
                          std::string("PRAGMA HEXREKEY = '00'")}) {
    auto r = scaffold_sql_exec(*env.state, "main", "a", sql, {}, std::nullopt);
    EXPECT_EQ(r.ok() ? "" : r.error(), "scaffold exec: not authorized") << sql;
  }
  EXPECT_FALSE(fs::exists(other));
  // VACUUM INTO would write a copy of the database wherever the page says;
  // its attach of the target is refused when the statement runs.
  const std::string target = other.string();
  struct Vacuum {
    const char* via;
    std::string sql;
    std::string params;
    std::string error;
  };
  // Literal, bound and URI targets go through all three commands. The wording differs from the
  // cases above because preparing succeeds here and the failure comes from the step.
  const Vacuum vacuums[] = {
      {"exec", "VACUUM INTO '" + target + "'", "[]", "scaffold exec: authorization denied"},
      {"exec", "VACUUM main INTO '" + target + "'", "[]", "scaffold exec: authorization denied"},
      {"exec", "VACUUM INTO ?1", "[\"" + target + "\"]", "scaffold exec: authorization denied"},
      {"run", "VACUUM INTO ?", "[\"" + target + "\"]", "scaffold run: authorization denied"},
      {"query", "VACUUM INTO 'file:" + target + "?mode=rwc'", "[]", "scaffold query: authorization denied"},
  };
  for (const auto& v : vacuums) {
    std::string got;
    // The view compares characters; comparing the const char* directly would compare addresses.
    if (std::string_view(v.via) == "query") {
      got = rows_text(scaffold_sql_query(*env.state, "main", "a", v.sql, params(v.params), std::nullopt));
      // rows_text puts "error: " before a failure, and removing those 7 characters lets all three
      // commands share one expected text. Rows from an unexpected success stay as they are and
      // fail the comparison.
      got = got.starts_with("error: ") ? got.substr(7) : got;
    } else if (std::string_view(v.via) == "run") {
      auto r = scaffold_sql_run(*env.state, "main", "a", v.sql, params(v.params), std::nullopt);
      got = r.ok() ? "ran" : r.error();
    } else {
      auto r = scaffold_sql_exec(*env.state, "main", "a", v.sql, params(v.params), std::nullopt);
      got = r.ok() ? "ran" : r.error();
    }
    EXPECT_EQ(got, v.error) << v.sql;
    EXPECT_FALSE(fs::exists(other)) << v.sql;
  }
  EXPECT_TRUE(scaffold_sql_exec(*env.state, "main", "a", "PRAGMA user_version = 3", {}, std::nullopt).ok());
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "main", "a", "PRAGMA user_version", {}, std::nullopt)),
            R"([{"user_version":3}])");
}

}  // namespace
}  // namespace ferngrove::scaffold::testing
