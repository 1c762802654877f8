// Statements kept per connection: a kept statement must answer exactly as a
// freshly prepared one would, whatever changed the schema in between, and
// must never hold the connection in a state a fresh one would not.
#include "fixture.hpp"

namespace ferngrove::scaffold::testing {
namespace {

class KeptStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "db").ok());
    ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "other", "db").ok());  // its own connection, same file
    ASSERT_TRUE(exec("CREATE TABLE t(a INTEGER)").ok());
    ASSERT_TRUE(exec("INSERT INTO t VALUES (1)").ok());
  }
  std::string query(std::string_view sql, std::string_view p = "[]", std::string_view window = "main") {
    return rows_text(scaffold_sql_query(*env.state, window, "db", sql, params(p), std::nullopt));
  }
  std::string query_text(std::string_view sql) {
    auto r = scaffold_sql_query_text(*env.state, "main", "db", sql, {}, std::nullopt);
    if (!r) return "error: " + r.error();
    return std::string(r->view());
  }
  std::string run(std::string_view sql, std::string_view p = "[]") {
    auto r = scaffold_sql_run(*env.state, "main", "db", sql, params(p), std::nullopt);
    return r ? std::to_string(*r) : "error: " + r.error();
  }
  support::Status<> exec(std::string_view sql, std::string_view window = "main") {
    return scaffold_sql_exec(*env.state, window, "db", sql, {}, std::nullopt);
  }
  // The answer of a connection that has never seen the text.
  std::string fresh_query(std::string_view sql) {
    EXPECT_TRUE(scaffold_sql_open(*env.state, env.data, "fresh", "db").ok());
    std::string answer = query(sql, "[]", "fresh");
    EXPECT_TRUE(scaffold_sql_close(*env.state, "fresh", "db", std::nullopt).ok());
    return answer;
  }
  std::string fresh_run(std::string_view sql, std::string_view p) {
    EXPECT_TRUE(scaffold_sql_open(*env.state, env.data, "fresh", "db").ok());
    auto r = scaffold_sql_run(*env.state, "fresh", "db", sql, params(p), std::nullopt);
    EXPECT_TRUE(scaffold_sql_close(*env.state, "fresh", "db", std::nullopt).ok());
    return r ? std::to_string(*r) : "error: " + r.error();
  }
  Env env;
};

TEST_F(KeptStatements, FollowSchemaChangesFromThisAndOtherConnections) {
  const std::string select = "SELECT * FROM t";
  const std::string insert = "INSERT INTO t(a) VALUES (?)";
  EXPECT_EQ(query(select), R"([{"a":1}])");
  EXPECT_EQ(query_text(select), R"([{"a":1}])");
  EXPECT_EQ(run(insert, "[2]"), "1");

  // Here: the authorizer sees the change.
  ASSERT_TRUE(exec("ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'x'").ok());
  EXPECT_EQ(query(select), R"([{"a":1,"b":"x"},{"a":2,"b":"x"}])");

  // Through another connection to the same file: only SQLite notices, by
  // preparing the kept statement again on its first step.
  ASSERT_TRUE(exec("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7", "other").ok());
  EXPECT_EQ(query(select), R"([{"a":1,"b":"x","c":7},{"a":2,"b":"x","c":7}])");
  EXPECT_EQ(query_text(select), R"([{"a":1,"b":"x","c":7},{"a":2,"b":"x","c":7}])");

  // A table dropped elsewhere: the texts of a fresh prepare.
  ASSERT_TRUE(exec("DROP TABLE t", "other").ok());
  EXPECT_EQ(query(select), fresh_query(select));
  EXPECT_EQ(query_text(select), fresh_query(select));
  EXPECT_EQ(run(insert, "[3]"), fresh_run(insert, "[3]"));
  EXPECT_EQ(query(select), "error: scaffold query: no such table: t");

  // A column dropped elsewhere: the fresh text holds the offset.
  ASSERT_TRUE(exec("CREATE TABLE s(a, b)", "other").ok());
  const std::string by_b = "SELECT a FROM s WHERE b = 1";
  EXPECT_EQ(query(by_b), "[]");
  ASSERT_TRUE(exec("ALTER TABLE s DROP COLUMN b", "other").ok());
  EXPECT_EQ(query(by_b), fresh_query(by_b));
  EXPECT_EQ(query(by_b), "error: scaffold query: no such column: b in SELECT a FROM s WHERE b = 1 at offset 22");

  // And back again, with another shape.
  ASSERT_TRUE(exec("CREATE TABLE t(z TEXT, a INTEGER)", "other").ok());
  EXPECT_EQ(run(insert, "[4]"), "1");
  EXPECT_EQ(query(select), R"([{"a":4,"z":null}])");
}

TEST_F(KeptStatements, SchemaStatementsThroughRunAnswerAsFreshOnes) {
  EXPECT_EQ(run("CREATE TABLE u(a)"), "1");  // the change count of the last insert
  EXPECT_EQ(run("CREATE TABLE u(a)"), fresh_run("CREATE TABLE u(a)", "[]"));
  EXPECT_EQ(run("DROP TABLE u"), "1");
  EXPECT_EQ(run("DROP TABLE u"), fresh_run("DROP TABLE u", "[]"));
  EXPECT_EQ(run("CREATE TABLE u(a)"), "1");
  EXPECT_EQ(query("SELECT count(*) AS n FROM u"), R"([{"n":0}])");
}

TEST_F(KeptStatements, ParameterCountsAreCheckedOnEveryUse) {
  struct Case {
    const char* sql;
    const char* params;
    const char* rows;
  };
  const Case cases[] = {
      {"SELECT ?1 AS v", "[5]", R"([{"v":5}])"},
      {"SELECT ?1 AS v", "[]", "error: scaffold query: Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT ?1 AS v", "[5, 6]", "error: scaffold query: Wrong number of parameters passed to query. Got 2, needed 1"},
      {"SELECT ?1 AS v", "[\"s\"]", R"([{"v":"s"}])"},
      {"SELECT ?1 AS v, ?2 AS w", "[1, 2]", R"([{"v":1,"w":2}])"},
      {"SELECT ?1 AS v, ?2 AS w", "[1]", "error: scaffold query: Wrong number of parameters passed to query. Got 1, needed 2"},
      {"SELECT ?1 AS v", "[[1]]", "error: scaffold: unsupported SQL param [1]"},
      {"SELECT ?1 AS v", "[null]", R"([{"v":null}])"},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) EXPECT_EQ(query(c.sql, c.params), c.rows) << c.sql << " " << c.params;
  EXPECT_EQ(run("INSERT INTO t VALUES (?)"), "error: scaffold run: Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_EQ(run("INSERT INTO t VALUES (?)", "[9]"), "1");
  EXPECT_EQ(run("SELECT a FROM t"), "error: scaffold run: Execute returned results - did you mean to call query?");
}

// A kept statement left mid-way would hold its read snapshot open: the
// connection would stop seeing other connections' commits.
TEST_F(KeptStatements, FailedCommandsLeaveNoStatementRunning) {
  ASSERT_TRUE(exec("CREATE TABLE mixed(v); INSERT INTO mixed VALUES (1), (x'00'), (3)").ok());
  const std::string count = "SELECT count(*) AS n FROM t";
  EXPECT_EQ(query(count), R"([{"n":1}])");
  EXPECT_EQ(query("SELECT v FROM mixed"), "error: scaffold query: BLOB column 'v' is unsupported");
  EXPECT_EQ(query_text("SELECT v FROM mixed"), "error: scaffold query: BLOB column 'v' is unsupported");
  EXPECT_EQ(run("SELECT v FROM mixed"), "error: scaffold run: Execute returned results - did you mean to call query?");
  ASSERT_TRUE(exec("INSERT INTO t VALUES (2)", "other").ok());
  EXPECT_EQ(query(count), R"([{"n":2}])");
}

TEST_F(KeptStatements, CloseFinalizesThemAndReopenStartsAfresh) {
  EXPECT_EQ(run("INSERT INTO t VALUES (?)", "[2]"), "1");
  EXPECT_EQ(query("SELECT a FROM t ORDER BY a"), R"([{"a":1},{"a":2}])");
  // Would be refused ("unable to close due to unfinalized statements")
  // while any kept statement were alive.
  ASSERT_TRUE(scaffold_sql_close(*env.state, "main", "db", std::nullopt).ok());
  EXPECT_EQ(query("SELECT a FROM t ORDER BY a"),
            "error: scaffold: database 'db' is not open \xE2\x80\x94 scaffold_sql_open first");
  ASSERT_TRUE(exec("ALTER TABLE t ADD COLUMN b DEFAULT 0", "other").ok());
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "db").ok());
  EXPECT_EQ(query("SELECT a FROM t ORDER BY a"), R"([{"a":1},{"a":2}])");
  EXPECT_EQ(query("SELECT * FROM t ORDER BY a"), R"([{"a":1,"b":0},{"a":2,"b":0}])");
  EXPECT_EQ(run("INSERT INTO t VALUES (?)", "[3]"), "error: scaffold run: table t has 2 columns but 1 values were supplied");
}

// More distinct texts than the cache keeps: the oldest go, every answer stays.
TEST_F(KeptStatements, ManyDistinctTextsStayCorrect) {
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 300; ++i) {
      std::string n = std::to_string(i);
      ASSERT_EQ(query("SELECT " + n + " + ?1 AS v", "[1]"), "[{\"v\":" + std::to_string(i + 1) + "}]");
    }
}

}  // namespace
}  // namespace ferngrove::scaffold::testing
