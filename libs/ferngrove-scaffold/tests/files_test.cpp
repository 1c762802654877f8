/*
 * Tests how database files are inspected, set aside and deleted, using real files in temporary
 * folders. Most tests build a state over a fake key store, create files through the open command
 * or write them directly, and then run one command. Results are compared as JSON or error text,
 * and the folder is checked afterwards, because a refused command must also leave files and
 * connections as they were. Stderr is captured where a file is set aside, since that prints a
 * notice.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "fixture.hpp"

namespace ferngrove::scaffold::testing {
namespace {

// Directory iteration has no fixed order, so the names are sorted to allow comparison with a
// literal list.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file-system entry that exists but that SQLite cannot open.
void make_socket(const fs::path& p) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less leaves room for the terminating zero that strcpy writes into the fixed array.
  ASSERT_LT(p.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the descriptor does not unlink the name that bind created, so the entry stays for the
  // probe to find.
  close(fd);
}

// Every state of an inspection, on a fixture folder.
TEST(Inspect, EachStateOnFixtureFiles) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "w-1", "open").ok());  // mints and saves the device key
  fs::remove(env.file("open"));                                    // open wins even without a file
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "mine").ok());
  ASSERT_TRUE(scaffold_sql_exec(*env.state, "main", "mine", "CREATE TABLE t(x)", {}, std::nullopt).ok());
  ASSERT_TRUE(scaffold_sql_close(*env.state, "main", "mine", std::nullopt).ok());
  // Keyed with 32 bytes of 7 instead of the saved device key, so the key is tried and fails.
  write_encrypted(env.file("foreign"), key_of(7), "CREATE TABLE t(x)");
  write_plain_sqlite(env.file("plain"));
  make_socket(env.file("sock"));

  // Rows follow the order of the request and repeat its duplicates: mine is asked for twice and
  // answered twice. A plain SQLite file reports the same key_mismatch as one under a foreign key,
  // while the socket, which cannot be opened at all, is only unknown.
  EXPECT_EQ(rows(scaffold_sql_inspect(*env.state, env.data, {"open", "mine", "none", "foreign", "plain", "sock", "mine"})),
            R"([{"database":"open","state":"readable"},{"database":"mine","state":"readable"},)"
            R"({"database":"none","state":"absent"},{"database":"foreign","state":"blocked","reason":"key_mismatch"},)"
            R"({"database":"plain","state":"blocked","reason":"key_mismatch"},)"
            R"({"database":"sock","state":"unknown","reason":"probe_failed"},{"database":"mine","state":"readable"}])");

  // Without a device key at hand, an existing closed file is unknown.
  std::set<std::string> open_names{"open"};
  // Calls the single-file function directly to pass no key. The name mine is not in the open set,
  // so the answer has to come from the file.
  EXPECT_EQ(inspect_database_file(env.folder(), "mine", std::nullopt, open_names),
            (ScaffoldDatabaseInspection{"mine", "unknown", "secret_missing"}));
  EXPECT_EQ(rows(scaffold_sql_inspect(*env.state, env.data, {})), "[]");
  // One bad name fails the whole request, with no rows for the valid name before it.
  EXPECT_EQ(rows(scaffold_sql_inspect(*env.state, env.data, {"ok", "bad name", "x..y"})),
            "error: scaffold: invalid database name 'bad name'");
}

TEST(Inspect, ProductStoreSeesSecretMissingAndRetiresNothing) {
  TempDir dir;
  fs::path data = dir.path();
  // Uses the keychain-backed store instead of the fake one. The expected secret_missing rows
  // depend on it supplying no key here.
  ScaffoldSqlState state(std::make_unique<KeychainKeyStore>());
  DataDir data_dir = [data]() -> support::Result<fs::path> { return data; };
  EXPECT_EQ(rows(scaffold_sql_inspect(state, data_dir, {"a"})), R"([{"database":"a","state":"absent"}])");  // no folder at all
  // The path is spelled out instead of taken from the fixture helpers, which also pins the folder
  // name and the .db ending.
  write_encrypted(data / "scaffold" / "a.db", key_of(3), "CREATE TABLE t(x)");
  write_file(data / "scaffold" / "a.db-wal", "");
  EXPECT_EQ(rows(scaffold_sql_inspect(state, data_dir, {"a", "b"})),
            R"([{"database":"a","state":"unknown","reason":"secret_missing"},{"database":"b","state":"absent"}])");
  // A file no key was tried on may be perfectly readable: it stays.
  EXPECT_EQ(rows(scaffold_sql_retire_unreadable(state, data_dir, {"a"})),
            R"([{"database":"a","state":"unknown","reason":"secret_missing"}])");
  // Neither the database nor its empty wal file was renamed.
  EXPECT_EQ(listing(data / "scaffold"), (std::vector<std::string>{"a.db", "a.db-wal"}));
}

TEST(Retire, SetsAsideWhatTheKeyCannotRead) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "good").ok());
  ASSERT_TRUE(scaffold_sql_close(*env.state, "main", "good", std::nullopt).ok());
  // Left open on purpose, so the retire call meets a database that is in use.
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "busy").ok());
  write_encrypted(env.file("legacy"), key_of(9), "CREATE TABLE t(x)");
  // The companion files hold junk; they are here to show that they move together with the main
  // file.
  write_file(env.folder() / "legacy.db-wal", "w");
  write_file(env.folder() / "legacy.db-shm", "s");

  ::testing::internal::CaptureStderr();
  // Names are handled in order and the bad one comes late. The call as a whole returns an error,
  // yet legacy has already been set aside by then, as the captured notice and the folder show.
  auto r = scaffold_sql_retire_unreadable(*env.state, env.data, {"legacy", "legacy", "good", "busy", "gone", "bad/name", "x"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows(r), "error: scaffold: invalid database name 'bad/name'");
  ASSERT_TRUE(err.starts_with("scaffold: legacy database 'legacy' is unreadable (key_mismatch); set aside as .orphaned-"))
      << err;
  // The notice ends in the seconds used as suffix, so the text after the last hyphen is that
  // number plus a line break. A notice ending in orphaned-1700000000 gives 1700000000, and all
  // three files must carry that same number.
  std::string secs = err.substr(err.rfind('-') + 1);
  secs.pop_back();  // line break
  auto names = listing(env.folder());
  for (const char* f : {"legacy.db.orphaned-", "legacy.db-wal.orphaned-", "legacy.db-shm.orphaned-"})
    EXPECT_NE(std::find(names.begin(), names.end(), f + secs), names.end()) << f;
  EXPECT_FALSE(fs::exists(env.file("legacy")));
  EXPECT_TRUE(fs::exists(env.file("good")));

  // A closed readable file and an open one both come through the earlier call unharmed and still
  // count as readable.
  EXPECT_EQ(rows(scaffold_sql_retire_unreadable(*env.state, env.data, {"good", "busy"})),
            R"([{"database":"good","state":"readable"},{"database":"busy","state":"readable"}])");
}

TEST(Retire, SameNameTwiceThenAbsent) {
  Env env;
  // Puts a key in the store without opening anything. With no key to try, the file would be
  // reported as secret_missing and left in place.
  env.store->keep(kDeviceKeyAccount, key_of(1));
  write_plain_sqlite(env.file("p"));
  ::testing::internal::CaptureStderr();
  auto r = scaffold_sql_retire_unreadable(*env.state, env.data, {"p", "p"});
  ::testing::internal::GetCapturedStderr();
  // The second mention is judged after the first has moved the file, so it reads absent and not
  // set_aside again.
  EXPECT_EQ(rows(r), R"([{"database":"p","state":"set_aside"},{"database":"p","state":"absent"}])");
}

TEST(SetAside, NeverReplacesAnEarlierCopy) {
  TempDir dir;
  // Whole seconds since the epoch, the same unit as the suffix of set-aside copies.
  auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // Earlier copies for this second and the next few already exist.
  for (uint64_t s = now; s < now + 3; ++s) write_file(dir.path() / ("n.db.orphaned-" + std::to_string(s)), "old");
  // There is no wal file this time, so a missing companion must not stop the others from moving.
  write_file(dir.path() / "n.db", "new");
  write_file(dir.path() / "n.db-shm", "shm");
  uint64_t used = set_aside_database_files(dir.path(), "n");
  // If now is 100, the suffixes 100, 101 and 102 are taken and the first free one is 103. The
  // check is not for equality because the clock may tick between reading it and the call.
  EXPECT_GE(used, now + 3);
  for (uint64_t s = now; s < now + 3; ++s) EXPECT_EQ(read_file(dir.path() / ("n.db.orphaned-" + std::to_string(s))), "old");
  EXPECT_EQ(read_file(dir.path() / ("n.db.orphaned-" + std::to_string(used))), "new");
  // The companion gets the number finally chosen for the main file, so a set-aside group can be
  // matched up by suffix.
  EXPECT_EQ(read_file(dir.path() / ("n.db-shm.orphaned-" + std::to_string(used))), "shm");
  EXPECT_FALSE(fs::exists(dir.path() / "n.db"));
}

TEST(Delete, BelongingFiles) {
  struct Case {
    const char* file;
    bool belongs;
  };
  // A file belongs if it is the database, its wal or its shm, optionally followed by .orphaned-
  // and at least one digit up to the end of the name. Matching is case-sensitive, and a journal
  // file does not count.
  const Case cases[] = {
      {"a.db", true},          {"a.db-wal", true},           {"a.db-shm", true},
      {"a.db.orphaned-17", true}, {"a.db-wal.orphaned-17", true}, {"a.db-shm.orphaned-0", true},
      {"a.db-journal", false}, {"a.dbx", false},             {"ab.db", false},
      {"b.db", false},         {"A.db", false},              {"a.db.orphaned-", false},
      // another valid database's file, not a set-aside copy of a
      {"a.db.orphaned-5.db", false}, {"a.db-wal.orphaned-5.db-wal", false}, {"a.db.orphaned-x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(belongs_to_database(c.file, "a"), c.belongs) << c.file;
}

TEST(Delete, RemovesExactlyTheDatabasesFilesAndClosesEveryWindow) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a").ok());
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "w-1", "a").ok());
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "w-1", "b").ok());
  // Its file is a.db.orphaned-5.db, which begins like a set-aside copy of a but must survive the
  // deletion.
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a.db.orphaned-5").ok());  // a valid name of its own
  ASSERT_TRUE(scaffold_sql_exec(*env.state, "w-1", "a", "CREATE TABLE t(x)", {}, std::nullopt).ok());
  // Guards the setup: a wal file has to exist for its removal to prove something.
  ASSERT_TRUE(fs::exists(env.folder() / "a.db-wal"));
  // The first two are set-aside copies that must go; the other three only resemble files of a and
  // must stay.
  for (const char* f : {"a.db.orphaned-17", "a.db-wal.orphaned-17", "a.db-journal", "a.dbx", "ab.db"})
    write_file(env.folder() / f, "x");

  ASSERT_TRUE(scaffold_sql_delete(*env.state, env.data, "w-2", "a", kLeaseA).ok());  // no own entry: no lease check
  // Both windows lost their connection to a, although the call came from a third one. The other
  // databases remain open.
  EXPECT_EQ(*env.state->open_databases(), (std::set<std::string>{"a.db.orphaned-5", "b"}));
  EXPECT_EQ(listing(env.folder()),
            (std::vector<std::string>{"a.db-journal", "a.db.orphaned-5.db", "a.dbx", "ab.db", "b.db"}));
  // The next open starts afresh.
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a").ok());
  // An empty schema shows that table t did not survive in a leftover file.
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "main", "a", "SELECT count(*) AS n FROM sqlite_master", {},
                                         std::nullopt)),
            R"([{"n":0}])");
}

TEST(Delete, LeaseOfTheCallersOwnEntry) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "a").ok());
  // The caller's entry was opened without a lease, so presenting one is a mismatch. The refusal
  // must keep both the file and the open entry.
  EXPECT_EQ(scaffold_sql_delete(*env.state, env.data, "main", "a", kLeaseA).error(),
            "scaffold: database is owned by another runtime");
  EXPECT_TRUE(fs::exists(env.file("a")));
  EXPECT_EQ(env.state->open_databases()->count("a"), 1u);

  ASSERT_TRUE(scaffold_sql_open_owned(*env.state, env.data, "main", "fgv2.s", kLeaseA).ok());
  // The reverse case: an entry opened with a lease cannot be deleted without one, and the matching
  // lease then succeeds.
  EXPECT_FALSE(scaffold_sql_delete(*env.state, env.data, "main", "fgv2.s", std::nullopt).ok());
  EXPECT_TRUE(scaffold_sql_delete(*env.state, env.data, "main", "fgv2.s", kLeaseA).ok());
  EXPECT_FALSE(fs::exists(env.file("fgv2.s")));
}

// A generation's database is deleted only once no other window has it
// open; the caller's own connection goes with it.
TEST(Delete, AGenerationOpenInAnotherWindowStays) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open_owned(*env.state, env.data, "w-1", "fgv2.s", kLeaseA).ok());
  ASSERT_TRUE(scaffold_sql_open_owned(*env.state, env.data, "main", "fgv2.s", kLeaseA).ok());
  // Holds a write transaction open in the other window, so that a refused delete which disturbed
  // that connection would show up at the commit below.
  ASSERT_TRUE(scaffold_sql_exec(*env.state, "w-1", "fgv2.s", "BEGIN IMMEDIATE", {}, kLeaseA).ok());
  EXPECT_EQ(scaffold_sql_delete(*env.state, env.data, "main", "fgv2.s", kLeaseA).error(),
            "scaffold: database 'fgv2.s' is open in another window");
  // A window with no entry of its own is refused as well, so leaving out the lease is no way
  // around the rule.
  EXPECT_EQ(scaffold_sql_delete(*env.state, env.data, "w-2", "fgv2.s", std::nullopt).error(),
            "scaffold: database 'fgv2.s' is open in another window");
  EXPECT_TRUE(fs::exists(env.file("fgv2.s")));
  // The commit succeeds only if the connection and its transaction outlived both refusals.
  EXPECT_TRUE(scaffold_sql_exec(*env.state, "w-1", "fgv2.s", "COMMIT", {}, kLeaseA).ok());
  EXPECT_EQ(env.state->open_databases()->count("fgv2.s"), 1u);

  // Once the other window has closed its connection, the same call that was refused before goes
  // through.
  ASSERT_TRUE(scaffold_sql_close(*env.state, "w-1", "fgv2.s", kLeaseA).ok());
  EXPECT_TRUE(scaffold_sql_delete(*env.state, env.data, "main", "fgv2.s", kLeaseA).ok());
  EXPECT_EQ(env.state->open_databases()->count("fgv2.s"), 0u);
  EXPECT_FALSE(fs::exists(env.file("fgv2.s")));
}

TEST(Delete, NothingThereAndNoFolder) {
  Env env;
  // Nothing has created the database folder yet, and deleting from it still counts as success.
  EXPECT_TRUE(scaffold_sql_delete(*env.state, env.data, "main", "a", std::nullopt).ok());
  // The name is checked even when there is nothing to delete.
  EXPECT_EQ(scaffold_sql_delete(*env.state, env.data, "main", "", std::nullopt).error(),
            "scaffold: database name must be 1-128 characters");
}

TEST(Delete, FailuresAreCollectedAndTheRestRemoved) {
  Env env;
  // Folders cannot be removed as files.
  fs::create_directories(env.folder() / "a.db-wal.orphaned-1");
  // Two failures are needed to see how their messages are joined.
  fs::create_directories(env.folder() / "a.db-shm.orphaned-1");
  // Not a real database: deletion goes by file name and needs no readable content.
  write_file(env.file("a"), "x");
  auto r = scaffold_sql_delete(*env.state, env.data, "main", "a", std::nullopt);
  ASSERT_FALSE(r.ok());
  const std::string prefix = "scaffold: one or more database artifacts could not be deleted: ";
  EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  // Each failure is looked for separately because the order in which the folder is read is not
  // fixed.
  for (const char* f : {"a.db-wal.orphaned-1", "a.db-shm.orphaned-1"})
    EXPECT_NE(r.error().find("cannot delete \"" + (env.folder() / f).string() + "\": Is a directory"), std::string::npos)
        << r.error();
  EXPECT_NE(r.error().find("Is a directory; cannot delete"), std::string::npos) << r.error();
  // The main file is gone despite the two failures, so one error does not stop the remaining
  // deletions.
  EXPECT_FALSE(fs::exists(env.file("a")));
}

TEST(QuotedPath, EscapesAsDocumented) {
  // Through the open failure text: a data directory with awkward bytes.
  TempDir dir;
  // Covers each kind of escape: both quotes, a backslash, tab, line break, control byte 01, the
  // invalid byte FF, and C3 A9, a valid two-byte letter.
  fs::path data = dir.path() / "q\"u'o\\t\te\nd\x01\xFF\xC3\xA9";
  // Writing this file also creates the awkward data directory. A plain file then sits where the
  // database folder belongs, so the open fails with the path in its message.
  write_file(data / "scaffold", "not a folder");
  ScaffoldSqlState state(std::make_unique<FakeStore>());
  DataDir data_dir = [data]() -> support::Result<fs::path> { return data; };
  auto r = scaffold_sql_open(state, data_dir, "main", "x");
  // Byte 01 is valid UTF-8 and becomes a code point escape, FF is not and becomes a byte escape,
  // and the letter C3 A9 is copied unchanged.
  std::string expected = "scaffold: cannot create \"" + dir.path().string() +
                         "/q\\\"u\\'o\\\\t\\te\\nd\\u{1}\\xFF\xC3\xA9/scaffold\": Not a directory";
  EXPECT_EQ(r.error(), expected);
}

}  // namespace
}  // namespace ferngrove::scaffold::testing
