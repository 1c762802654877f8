// Secrets and database keys in a real keyring, across runs of the product
// (each fg-invoke is one run) and builds of both kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/secret_service.hpp"

namespace {

namespace fs = std::filesystem;
using fg_test::ChildOutcome;

// Runs the product binary and a small keychain peer as child processes against a keyring on a
// private bus, then compares their output, the stored items and the database files. State passes
// between runs only through the keyring and the folders on disk, so a second run proves that
// something was really persisted. Tests that need secrets start the keyring first; the last test
// leaves it off on purpose. Expected output holds one line per command, in the order the pairs
// were given.
const std::string kNotAvailable = "biometric authentication not available";
// Reused by each owned open and by the statements that follow it, because the lease travels in the
// payload. An owned open answers with this id as a JSON string.
const std::string kLease = "0f0e0d0c-0b0a-0908-0706-050403020100";

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test gets its own home folder, bus and keyring, so items and files from one test cannot
// satisfy another.
class Keyring : public ::testing::Test {
 protected:
  Keyring() : home_(fg_test::make_temp_dir("fg-keyring-home")) {}
  ~Keyring() override {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // One run of the product: the pairs (command, payload) in order.
  ChildOutcome run(const std::vector<std::string>& pairs) {
    // The payloads go in as separate arguments, so their JSON quotes need no shell escaping.
    std::vector<std::string> argv = {FG_INVOKE};
    argv.insert(argv.end(), pairs.begin(), pairs.end());
    auto env = keyring_.env();
    env["HOME"] = home_.string();
    return fg_test::run_child(argv, fg_test::environment_with(env, {"DISPLAY", "WAYLAND_DISPLAY"}), home_);
  }
  // The arguments are the build kind, application id, verb, key and, for set, the value. With too
  // few of them the peer exits with 2 and prints nothing, which shows up here as an output
  // mismatch.
  ChildOutcome peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KEYCHAIN_PEER};
    argv.insert(argv.end(), args.begin(), args.end());
    return fg_test::run_child(argv, fg_test::environment_with(keyring_.env()), home_);
  }
  // The product's database folder (under the private data home).
  fs::path folder() const { return keyring_.dir() / "data" / "app.ferngrove.desktop" / "scaffold"; }
  // The search leaves out the build attribute, so keys of either build kind would be listed. The
  // callers use the raw text, either counting items in it or comparing it before and after.
  std::string key_items(const std::string& account) {
    return keyring_.secret_tool({"search", "--all", "application", "app.ferngrove.desktop", "kind", "device-key",
                                 "account", account})
        .out;
  }

  // Member order matters: the keyring is built from the bus, so it must be declared after it, and
  // it is then destroyed before it.
  fs::path home_;
  fg_test::PrivateBus bus_;
  fg_test::Keyring keyring_{bus_};
};

TEST_F(Keyring, SessionSecretsOutliveTheRunThatSavedThem) {
  // Both saves use the same key in one run, so the second must replace the first rather than add
  // an item beside it.
  keyring_.start();
  auto set = run({"session_secret_set", R"({"key":"refresh","value":"token-1"})", "session_secret_set",
                  R"({"key":"refresh","value":"token-2"})"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "null\nnull\n");
  // A key that was never saved reads as null and is not an error.
  auto get = run({"session_secret_get", R"({"key":"refresh"})", "session_secret_get", R"({"key":"other"})"});
  EXPECT_EQ(get.out, "\"token-2\"\nnull\n") << get.err;

  // Looks into the keyring directly, past the product's own reading code, and pins the attributes
  // under which a release build files its secret.
  auto item = keyring_.secret_tool({"search", "--all", "application", "app.ferngrove.desktop", "build", "release",
                                    "kind", "session-secret", "account", "refresh"});
  EXPECT_EQ(count_of(item.out, "secret = token-2"), 1u) << item.out;
  // secret-tool heads each item with its object path in brackets, so counting "[/" counts items.
  // One item after two saves shows the replacement.
  EXPECT_EQ(count_of(item.out, "[/"), 1u) << item.out;

  // Removing is repeatable: the second remove finds nothing and still answers null.
  auto removed = run({"session_secret_remove", R"({"key":"refresh"})", "session_secret_remove", R"({"key":"refresh"})",
                      "session_secret_get", R"({"key":"refresh"})"});
  EXPECT_EQ(removed.out, "null\nnull\nnull\n") << removed.err;
}

// The same application's development build and release build never see,
// replace or remove each other's secrets.
TEST_F(Keyring, DevelopmentAndReleaseBuildsAreInvisibleToEachOther) {
  keyring_.start();
  const std::string app = "app.ferngrove.desktop";
  EXPECT_EQ(peer({"dev", app, "set", "refresh", "dev-token"}).out, "ok\n");
  EXPECT_EQ(peer({"release", app, "get", "refresh"}).out, "none\n");
  // The release build must report that it removed nothing. That the development secret survived is
  // shown by the later dev get.
  EXPECT_EQ(peer({"release", app, "remove", "refresh"}).out, "removed false\n");
  // From here both builds hold a value under the same key. With a shared slot, the next dev get
  // would return release-token.
  EXPECT_EQ(peer({"release", app, "set", "refresh", "release-token"}).out, "ok\n");
  EXPECT_EQ(peer({"dev", app, "get", "refresh"}).out, "value dev-token\n");
  EXPECT_EQ(peer({"release", app, "get", "refresh"}).out, "value release-token\n");
  // The product itself is a release build.
  EXPECT_EQ(run({"session_secret_get", R"({"key":"refresh"})"}).out, "\"release-token\"\n");
  // The application id separates secrets too: a release value for "refresh" exists by now, yet
  // another id does not see it.
  EXPECT_EQ(peer({"release", "app.other", "get", "refresh"}).out, "none\n");
}

TEST_F(Keyring, DatabasesReadBackInTheNextRunAndOnlyWithTheirKey) {
  keyring_.start();
  const std::string owned = R"({"db":"fgv2.ws","leaseId":")" + kLease + R"("})";
  // The SQL payloads use the raw-string delimiter j because their text contains a parenthesis
  // followed by a quote, as in ('kept')", which would end a plain raw string early.
  auto first = run({"scaffold_sql_open", R"({"db":"notes"})", "scaffold_sql_exec",
                    R"j({"db":"notes","sql":"CREATE TABLE t(x); INSERT INTO t VALUES ('kept')","params":[]})j",
                    "scaffold_sql_open_owned", owned, "scaffold_sql_exec",
                    R"j({"db":"fgv2.ws","sql":"CREATE TABLE w(y); INSERT INTO w VALUES (7)","params":[],"leaseId":")j" +
                        kLease + R"("})"});
  ASSERT_EQ(first.status, 0) << first.err;

  // Inspects before this run opens anything, so the states come from the files and stored keys
  // alone.
  auto inspected = run({"scaffold_sql_inspect", R"({"databases":["notes","fgv2.ws","none"]})"});
  EXPECT_EQ(inspected.out,
            R"([{"database":"notes","state":"readable"},{"database":"fgv2.ws","state":"readable"},)"
            R"({"database":"none","state":"absent"}])"
            "\n")
      << inspected.err;
  // The last open creates a third database. It is of the same kind as "notes", so the key count
  // below also shows that a new database reuses the stored key.
  auto second = run({"scaffold_sql_open", R"({"db":"notes"})", "scaffold_sql_query",
                     R"({"db":"notes","sql":"SELECT x FROM t","params":[]})", "scaffold_sql_open_owned", owned,
                     "scaffold_sql_query",
                     R"({"db":"fgv2.ws","sql":"SELECT y FROM w","params":[],"leaseId":")" + kLease + R"("})",
                     "scaffold_sql_open", R"({"db":"later"})"});
  EXPECT_EQ(second.out, "null\n[{\"x\":\"kept\"}]\n\"" + kLease + "\"\n[{\"y\":7}]\nnull\n") << second.err;

  // One key of each kind, minted once for every database of that kind.
  EXPECT_EQ(count_of(key_items("scaffold-db"), "[/"), 1u);
  EXPECT_EQ(count_of(key_items("scaffold-db-v2"), "[/"), 1u);

  for (const char* db : {"notes.db", "fgv2.ws.db"}) {
    // The query has to read the schema, since sqlite3 does not look at the file's content merely
    // on opening it.
    auto plain = fg_test::run_child({"sqlite3", (folder() / db).string(), "SELECT count(*) FROM sqlite_master"},
                                    fg_test::environment_with({}), home_);
    EXPECT_NE(plain.status, 0) << db;
    // A non-zero status could also come from a failed start; this text shows that SQLite read the
    // file and rejected its content.
    EXPECT_NE(plain.err.find("file is not a database"), std::string::npos) << plain.err;
  }
}

// With the keyring gone mid-run, opens refuse with the same texts as a host
// that never had one, and neither a key nor a file changes.
TEST_F(Keyring, AStoppedKeyringChangesNoKeyAndNoFile) {
  keyring_.start();
  ASSERT_EQ(run({"scaffold_sql_open", R"({"db":"notes"})", "scaffold_sql_exec",
                 R"j({"db":"notes","sql":"CREATE TABLE t(x); INSERT INTO t VALUES (1)","params":[]})j"})
                .status,
            0);
  // Taken while the keyring still runs, since the search needs it.
  const std::string key_before = key_items("scaffold-db");
  const std::string file_before = fg_test::slurp(folder() / "notes.db");
  keyring_.stop();

  auto plain = run({"scaffold_sql_open", R"({"db":"notes"})"});
  EXPECT_EQ(plain.err, "scaffold: cannot persist db key: " + kNotAvailable + "\n");
  auto v2 = run({"scaffold_sql_open_owned", R"({"db":"fgv2.ws","leaseId":")" + kLease + R"("})"});
  EXPECT_EQ(v2.err, "scaffold: persistent key unavailable: " + kNotAvailable + "\n");
  // This database does not exist yet; the folder listing below shows that the refused open left no
  // file for it.
  auto fresh = run({"scaffold_sql_open", R"({"db":"fresh"})"});
  EXPECT_EQ(fresh.err, "scaffold: cannot persist db key: " + kNotAvailable + "\n");
  // With no key to try, the file cannot be judged unreadable, so it is reported as unknown and
  // left in place.
  EXPECT_EQ(run({"scaffold_sql_retire_unreadable", R"({"databases":["notes"]})"}).out,
            R"([{"database":"notes","state":"unknown","reason":"secret_missing"}])"
            "\n");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder())) files.push_back(e.path().filename());
  // Comparing the whole listing also catches leftover journal or temporary files. Directory order
  // is unspecified, but with one expected entry it does not matter.
  EXPECT_EQ(files, std::vector<std::string>{"notes.db"});
  EXPECT_EQ(fg_test::slurp(folder() / "notes.db"), file_before);

  // After the restart the same key must still be there, and the data must open with it.
  keyring_.start();
  EXPECT_EQ(key_items("scaffold-db"), key_before);
  EXPECT_EQ(run({"scaffold_sql_open", R"({"db":"notes"})", "scaffold_sql_query",
                 R"({"db":"notes","sql":"SELECT x FROM t","params":[]})"})
                .out,
            "null\n[{\"x\":1}]\n");
}

// A session bus without any keyring: every answer is the refusing one.
TEST_F(Keyring, WithoutAKeyringOnTheBusEverythingRefuses) {
  // Expected texts are written without their newline; the loop adds it unless the text is empty.
  // Reading a secret is the exception among the cases: it answers null with no error text.
  struct Case {
    std::string cmd, payload, out, err;
  } cases[] = {
      {"session_secret_set", R"({"key":"k","value":"v"})", "", kNotAvailable},
      {"session_secret_get", R"({"key":"k"})", "null", ""},
      {"session_secret_remove", R"({"key":"k"})", "", kNotAvailable},
      {"scaffold_sql_open", R"({"db":"x"})", "", "scaffold: cannot persist db key: " + kNotAvailable},
      {"scaffold_sql_open_owned", R"({"db":"fgv2.x","leaseId":")" + kLease + R"("})", "",
       "scaffold: persistent key unavailable: " + kNotAvailable},
      {"save_biometric_key", R"({"keyB64":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","accountId":"a"})", "",
       kNotAvailable},
  };
  for (const auto& c : cases) {
    auto o = run({c.cmd, c.payload});
    EXPECT_EQ(o.out, c.out.empty() ? "" : c.out + "\n") << c.cmd;
    EXPECT_EQ(o.err, c.err.empty() ? "" : c.err + "\n") << c.cmd;
  }
  // is_empty throws when the path does not exist, so this also requires the refused opens to have
  // left the folder itself in place.
  EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace
