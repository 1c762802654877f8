#include <thread>

#include "ferngrove/support/utf8.hpp"
#include "fixture.hpp"

namespace ferngrove::scaffold::testing {
namespace {

class Statements : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "db").ok()); }
  support::Result<json::Value> query(std::string_view sql, std::string_view p = "[]") {
    return scaffold_sql_query(*env.state, "main", "db", sql, params(p), std::nullopt);
  }
  support::Result<uint64_t> run(std::string_view sql, std::string_view p = "[]") {
    return scaffold_sql_run(*env.state, "main", "db", sql, params(p), std::nullopt);
  }
  support::Status<> exec(std::string_view sql, std::string_view p = "[]") {
    return scaffold_sql_exec(*env.state, "main", "db", sql, params(p), std::nullopt);
  }
  Env env;
};

TEST_F(Statements, ParametersBindAsTheirSqlTypes) {
  struct Case {
    const char* param;
    const char* type_and_value;
  };
  const Case cases[] = {
      {"null", R"([{"t":"null","v":null}])"},
      {"true", R"([{"t":"integer","v":1}])"},
      {"false", R"([{"t":"integer","v":0}])"},
      {"9223372036854775807", R"([{"t":"integer","v":9223372036854775807}])"},
      {"-9223372036854775808", R"([{"t":"integer","v":-9223372036854775808}])"},
      {"18446744073709551615", R"([{"t":"real","v":1.8446744073709552e19}])"},
      {"-9223372036854775809", R"([{"t":"real","v":-9.223372036854776e18}])"},
      {"1.0", R"([{"t":"real","v":1.0}])"},
      {"1e3", R"([{"t":"real","v":1000.0}])"},
      {"-0", R"([{"t":"real","v":-0.0}])"},
      {"\"1\"", R"([{"t":"text","v":"1"}])"},
  };
  // run and exec bind straight from the JSON values, query through its
  // list of SQL values: both give the same types.
  ASSERT_TRUE(exec("CREATE TABLE kept(n INTEGER PRIMARY KEY, v)").ok());
  int n = 0;
  for (const auto& c : cases) {
    std::string p = std::string("[") + c.param + "]";
    EXPECT_EQ(rows_text(query("SELECT typeof(?1) AS t, ?1 AS v", p)), c.type_and_value) << c.param;
    std::string numbered = "[" + std::to_string(++n) + ", " + c.param + "]";
    EXPECT_EQ(*run("INSERT INTO kept(n, v) VALUES (?1, ?2)", numbered), 1u) << c.param;
    ASSERT_TRUE(exec("UPDATE kept SET v = ?2 WHERE n = ?1", numbered).ok()) << c.param;
    EXPECT_EQ(rows_text(query("SELECT typeof(v) AS t, v FROM kept WHERE n = ?", "[" + std::to_string(n) + "]")),
              c.type_and_value)
        << c.param;
  }
  EXPECT_EQ(rows_text(query("SELECT ?1 = 18446744073709551616.0 AS same", "[18446744073709551615]")),
            R"([{"same":1}])");
}

TEST_F(Statements, ArrayAndObjectParametersAreRefusedFirstBadOneNamed) {
  EXPECT_EQ(rows_text(query("SELECT ?, ?, ?", R"([1, [1,{"a":2}], {"b":null}])")),
            R"(error: scaffold: unsupported SQL param [1,{"a":2}])");
  EXPECT_EQ(run("SELECT ?", R"([{"k":"v"}])").error(), R"(scaffold: unsupported SQL param {"k":"v"})");
  EXPECT_EQ(exec("SELECT ?", R"([[]])").error(), "scaffold: unsupported SQL param []");
  // query prepares first, run converts first.
  EXPECT_EQ(rows_text(query("SELEC ?", "[[]]")), "error: scaffold query: near \"SELEC\": syntax error in SELEC ? at offset 0");
  EXPECT_EQ(run("SELEC ?", "[[]]").error(), "scaffold: unsupported SQL param []");
}

TEST_F(Statements, RowsAreKeyedByColumnNameInByteOrder) {
  EXPECT_EQ(rows_text(query("SELECT 1 AS b, 2 AS a, 3 AS B")), R"([{"B":3,"a":2,"b":1}])");
  EXPECT_EQ(rows_text(query("SELECT 1 AS a, 2 AS a")), R"([{"a":2}])");
  EXPECT_EQ(rows_text(query("SELECT 9e999 AS inf, -9e999 AS ninf, 9223372036854775807 AS big, 0.5 AS half, NULL AS n")),
            R"([{"big":9223372036854775807,"half":0.5,"inf":null,"n":null,"ninf":null}])");
  EXPECT_EQ(rows_text(query("SELECT 'x' AS s UNION ALL SELECT 'y' UNION ALL SELECT 'z'")),
            R"([{"s":"x"},{"s":"y"},{"s":"z"}])");
}

TEST_F(Statements, InvalidUtf8TextIsReplacedPerMaximalSequence) {
  // "a" F0 9F 98 (truncated 4-byte) "b" C0 80 (two invalid bytes) ED A0 80 (surrogate: three)
  auto r = query("SELECT CAST(x'61F09F9862C080EDA080' AS TEXT) AS t");
  EXPECT_EQ(rows_text(r), "[{\"t\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}]");
}

TEST_F(Statements, BlobColumnIsRefused) {
  ASSERT_TRUE(exec("CREATE TABLE b(id, data); INSERT INTO b VALUES (1, x'00ff')").ok());
  EXPECT_EQ(rows_text(query("SELECT id, data FROM b")), "error: scaffold query: BLOB column 'data' is unsupported");
  // Shadowed by a later column of the same name: still refused.
  EXPECT_EQ(rows_text(query("SELECT data AS v, 1 AS v FROM b")), "error: scaffold query: BLOB column 'v' is unsupported");
  EXPECT_EQ(rows_text(query("SELECT id FROM b")), R"([{"id":1}])");
}

// The command answers with the rows written straight as text; that text
// must be exactly what the writer makes of the row values.
TEST_F(Statements, RowsAsTextAreTheWritersBytes) {
  ASSERT_TRUE(exec("CREATE TABLE b(id, data); INSERT INTO b VALUES (1, x'00ff')").ok());
  struct Case {
    const char* sql;
    const char* params;
  };
  const Case cases[] = {
      {"SELECT 0 AS z, -1 AS m, 9223372036854775807 AS max, -9223372036854775807 - 1 AS min", "[]"},
      {"SELECT 0.25 AS q, -0.0 AS nz, 3.0 AS three, 1e300 AS big, 1e-7 AS small, 123456789.125 AS mid, "
       "0.1 + 0.2 AS sum, 9e999 AS inf, -9e999 AS ninf, 5e-324 AS sub",
       "[]"},
      {"SELECT ?1 AS a, ?2 AS b, ?3 AS c, ?4 AS d, ?5 AS e", R"([null, true, 18446744073709551615, -0, "1"])"},
      {"SELECT NULL AS n, '' AS empty, 'plain ASCII text that runs past eight bytes' AS ascii", "[]"},
      {"SELECT '\"q\" \\ / ' || char(1, 9, 10, 13, 8, 12, 31, 127) AS esc, char(233, 8232, 128512) AS wide", "[]"},
      {"SELECT CAST(x'61F09F9862C080EDA080' AS TEXT) AS bad, CAST(x'4142434445464748FF' AS TEXT) AS late, "
       "CAST(x'C3' AS TEXT) AS cut",
       "[]"},
      {"SELECT 1 AS b, 2 AS a, 3 AS B, 4 AS a, 5 AS \"\", 6 AS \"k\"\"ey\", 7 AS \"\xC3\xA9\"", "[]"},
      // A column name is written as it is, even one that is not UTF-8.
      {"SELECT 1 AS \"\xFF\", 'v' AS w", "[]"},
      {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
       "SELECT i AS v, i * 0.5 AS h, 'row ' || i AS t FROM n",
       "[]"},
      // Doubles with a few decimals, and just past what is written the short way.
      {"SELECT 2500.25 AS a, -0.0001 AS b, 123456789.1234 AS c, 0.1234 AS d, 999999999.9999 AS e, 1e9 AS f, "
       "0.00005 AS g, 7.0 AS h, 0.3 AS i, 100000000.5 AS j, -12.5 AS k, 0.30000000000000004 AS l",
       "[]"},
      // Sixteen bytes at a time: escapes and wide characters past the first
      // block, a bad byte after twenty good ones, a value of 200 KB whose
      // wide characters straddle the slices it is written in.
      {"SELECT replace(hex(zeroblob(20)), '0', 'a') || '\"' || replace(hex(zeroblob(9)), '0', 'b') || char(10, 1) "
       "|| 'tail' AS esc, replace(hex(zeroblob(20)), '00', char(233)) || '\\' || char(8232) AS wide, "
       "CAST(x'41414141414141414141414141414141414141FF41' AS TEXT) AS bad, "
       "replace(hex(zeroblob(40000)), '00', 'abc' || char(233)) || '\"' || char(1) AS big, "
       "CAST(x'41424344454647484142434445464748414243' || x'F09F' AS TEXT) AS cut",
       "[]"},
      {"SELECT 1 AS x WHERE 0", "[]"},
      {"SELECT id, data FROM b", "[]"},
      {"SELECT data AS v, 1 AS v FROM b", "[]"},
      {"SELECT ?", "[1, 2]"},
      {"SELEC 1", "[[]]"},
      {"SELECT ?", "[[1]]"},
  };
  for (const auto& c : cases) {
    auto tree = query(c.sql, c.params);
    auto text = scaffold_sql_query_text(*env.state, "main", "db", c.sql, params(c.params), std::nullopt);
    EXPECT_EQ(text.ok() ? std::string(text->view()) : "error: " + text.error(), rows_text(tree)) << c.sql;
    // Marked well-formed exactly when it is: the reply then skips its check.
    if (text.ok()) {
      EXPECT_EQ(text->known_utf8(), ferngrove::support::utf8::valid(text->view())) << c.sql;
    }
  }
  // A window without the database gets the same refusal.
  auto missing = scaffold_sql_query_text(*env.state, "other", "db", "SELECT 1", {}, std::nullopt);
  EXPECT_EQ(missing.ok() ? "answered" : missing.error(),
            scaffold_sql_query(*env.state, "other", "db", "SELECT 1", {}, std::nullopt).error());
}

TEST_F(Statements, OneStatementOnlyAndRightParameterCount) {
  const std::string multi = "Multiple statements provided";
  EXPECT_EQ(rows_text(query("SELECT 1; SELECT 2")), "error: scaffold query: " + multi);
  EXPECT_EQ(run("CREATE TABLE t(x); INSERT INTO t VALUES (1)").error(), "scaffold run: " + multi);
  EXPECT_EQ(exec("CREATE TABLE t(x); INSERT INTO t VALUES (?)", "[1]").error(), "scaffold exec: " + multi);
  EXPECT_EQ(exec("SELECT 1; garbage", "[1]").error(), "scaffold exec: " + multi);
  // Blanks, comments and empty statements after the first are fine.
  EXPECT_EQ(rows_text(query("SELECT 1 AS x; -- done\n /* really */ ;")), R"([{"x":1}])");
  EXPECT_EQ(rows_text(query("SELECT ?1 AS x /* unterminated", "[1]")), R"([{"x":1}])");
  EXPECT_EQ(rows_text(query("SELECT ?, ?", "[1]")),
            "error: scaffold query: Wrong number of parameters passed to query. Got 1, needed 2");
  EXPECT_EQ(run("SELECT 1", "[1, 2]").error(),
            "scaffold run: Wrong number of parameters passed to query. Got 2, needed 0");
}

// Text that prepares to no statement must not reach the engine's step.
TEST_F(Statements, EmptyOrCommentOnlySqlIsAnError) {
  for (const char* sql : {"", "   ", "-- nothing", "/* nothing */", ";"}) {
    EXPECT_EQ(rows_text(query(sql)), "error: scaffold query: SQL text holds no statement") << sql;
    EXPECT_EQ(run(sql).error(), "scaffold run: SQL text holds no statement") << sql;
    EXPECT_EQ(exec(sql, "[1]").error(), "scaffold exec: SQL text holds no statement") << sql;
    EXPECT_TRUE(exec(sql).ok()) << sql;  // a batch of nothing does nothing
  }
}

TEST_F(Statements, RunExecAndQueryResults) {
  ASSERT_TRUE(exec("CREATE TABLE t(x); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)").ok());
  EXPECT_EQ(*run("UPDATE t SET x = x + 10"), 2u);
  // A statement that changes nothing reports the last count unchanged.
  EXPECT_EQ(*run("CREATE TABLE u(y)"), 2u);
  EXPECT_EQ(run("SELECT x FROM t").error(), "scaffold run: Execute returned results - did you mean to call query?");
  EXPECT_EQ(rows_text(query("INSERT INTO t VALUES (?)", "[3]")), "[]");
  EXPECT_EQ(rows_text(query("SELECT x FROM t ORDER BY x")), R"([{"x":3},{"x":11},{"x":12}])");
  EXPECT_EQ(rows_text(query("INSERT INTO t VALUES (4) RETURNING x")), R"([{"x":4}])");
  // UPSERT (SQLCipher 4 on a current SQLite).
  ASSERT_TRUE(exec("CREATE TABLE k(id PRIMARY KEY, n); INSERT INTO k VALUES (1, 1)").ok());
  EXPECT_EQ(*run("INSERT INTO k VALUES (1, 1) ON CONFLICT(id) DO UPDATE SET n = n + 1"), 1u);
  EXPECT_EQ(rows_text(query("SELECT n FROM k")), R"([{"n":2}])");
}

TEST_F(Statements, BatchStopsAtTheFirstFailureKeepingEarlierEffects) {
  const std::string batch = "CREATE TABLE t(x NOT NULL); INSERT INTO t VALUES (1); SELEC 2; INSERT INTO t VALUES (3)";
  EXPECT_EQ(exec(batch).error(), "scaffold exec: near \"SELEC\": syntax error in " + batch + " at offset 54");
  EXPECT_EQ(rows_text(query("SELECT x FROM t")), R"([{"x":1}])");
  EXPECT_EQ(exec("INSERT INTO t VALUES (2); INSERT INTO t VALUES (NULL); INSERT INTO t VALUES (4)").error(),
            "scaffold exec: NOT NULL constraint failed: t.x");
  EXPECT_EQ(rows_text(query("SELECT x FROM t")), R"([{"x":1},{"x":2}])");
}

TEST_F(Statements, TransactionsSpanCommands) {
  ASSERT_TRUE(exec("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(exec("BEGIN IMMEDIATE").ok());
  ASSERT_EQ(*run("INSERT INTO t VALUES (?)", "[1]"), 1u);
  ASSERT_TRUE(exec("ROLLBACK").ok());
  EXPECT_EQ(rows_text(query("SELECT count(*) AS n FROM t")), R"([{"n":0}])");

  ASSERT_TRUE(exec("BEGIN IMMEDIATE").ok());
  ASSERT_EQ(*run("INSERT INTO t VALUES (?)", "[2]"), 1u);
  // Another window's connection to the same file does not see it yet, and
  // cannot write while the transaction is open.
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "w-1", "db").ok());
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "w-1", "db", "SELECT count(*) AS n FROM t", {}, std::nullopt)),
            R"([{"n":0}])");
  ASSERT_TRUE(exec("COMMIT").ok());
  EXPECT_EQ(rows_text(scaffold_sql_query(*env.state, "w-1", "db", "SELECT x FROM t", {}, std::nullopt)),
            R"([{"x":2}])");
}

TEST_F(Statements, NotOpenAndFailuresLeaveTheConnectionUsable) {
  const std::string not_open = "scaffold: database 'db' is not open \xE2\x80\x94 scaffold_sql_open first";
  EXPECT_EQ(scaffold_sql_query(*env.state, "w-2", "db", "SELECT 1", {}, std::nullopt).error(), not_open);
  EXPECT_EQ(scaffold_sql_run(*env.state, "w-2", "db", "SELECT 1", {}, std::nullopt).error(), not_open);
  EXPECT_EQ(scaffold_sql_exec(*env.state, "w-2", "db", "SELECT 1", {}, std::nullopt).error(), not_open);
  EXPECT_FALSE(query("SELECT * FROM missing").ok());
  EXPECT_EQ(rows_text(query("SELECT 1 AS ok")), R"([{"ok":1}])");
}

// Statements on one connection run one at a time; a close waits for them.
TEST_F(Statements, ParallelStatementsOnSeparateConnections) {
  ASSERT_TRUE(exec("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "other").ok());
  ASSERT_TRUE(scaffold_sql_exec(*env.state, "main", "other", "CREATE TABLE t(x)", {}, std::nullopt).ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      std::string db = w % 2 ? "db" : "other";
      for (int i = 0; i < 50; ++i)
        if (!scaffold_sql_run(*env.state, "main", db, "INSERT INTO t VALUES (?)", params("[1]"), std::nullopt))
          ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(rows_text(query("SELECT count(*) AS n FROM t")), R"([{"n":100}])");
}

}  // namespace
}  // namespace ferngrove::scaffold::testing

namespace ferngrove::scaffold::testing {
namespace {

// A statement in progress keeps its connection: a close issued meanwhile
// waits for it (registry held), then succeeds; the statement's result
// arrives intact and later statements find the database closed.
TEST(StatementLocking, CloseWaitsForARunningStatement) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "db").ok());
  std::atomic<bool> entered{false}, release{false};
  {
    auto registry = env.state->connections();
    auto entry = registry.value()->at(connection_key("main", "db"));
    auto slot = entry->connection.lock();
    // A test-only function that blocks until told to go on.
    auto gate = [](sqlite3_context* ctx, int, sqlite3_value**) {
      auto* flags = static_cast<std::pair<std::atomic<bool>*, std::atomic<bool>*>*>(sqlite3_user_data(ctx));
      flags->first->store(true);
      while (!flags->second->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sqlite3_result_int(ctx, 7);
    };
    static std::pair<std::atomic<bool>*, std::atomic<bool>*> flags;
    flags = {&entered, &release};
    sqlite3_create_function((**slot)->get(), "gate", 0, SQLITE_UTF8, &flags, gate, nullptr, nullptr);
  }
  support::Result<json::Value> result = support::Err{std::string("not run")};
  std::thread statement([&] {
    result = scaffold_sql_query(*env.state, "main", "db", "SELECT gate() AS g", {}, std::nullopt);
  });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_TRUE(scaffold_sql_close(*env.state, "main", "db", std::nullopt).ok());
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed);
  release = true;
  statement.join();
  closer.join();
  EXPECT_EQ(rows_text(result), R"([{"g":7}])");
  EXPECT_TRUE(closed);
  EXPECT_EQ(scaffold_sql_query(*env.state, "main", "db", "SELECT 1", {}, std::nullopt).error(),
            "scaffold: database 'db' is not open \xE2\x80\x94 scaffold_sql_open first");
}

// The answer is refused as soon as its text passes the limit, before the
// rest of the rows are stepped or written.
TEST(QueryAnswerLimit, AnswersOverTheLimitAreRefusedWithTheLimitNamed) {
  Env env(true, 1000);
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "db").ok());
  auto answer = [&](const std::string& sql) {
    auto text = scaffold_sql_query_text(*env.state, "main", "db", sql, {}, std::nullopt);
    if (!text) return "error: " + text.error();
    return std::string(text->view());
  };
  const std::string over = "error: scaffold query: the answer is larger than the limit of 1000 bytes; select fewer rows at a time";
  // [{"v":"…"}] is ten bytes around the value.
  EXPECT_EQ(answer("SELECT printf('%990s', '') AS v").size(), 1000u);
  EXPECT_EQ(answer("SELECT printf('%991s', '') AS v"), over);
  // One value that alone passes the limit is refused before it is copied.
  EXPECT_EQ(answer("SELECT printf('%5000000s', '') AS v"), over);
  EXPECT_EQ(answer("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 10000000) SELECT i FROM n"),
            over);
  // A BLOB is still named first, and the connection stays usable.
  EXPECT_EQ(answer("SELECT x'00' AS b, printf('%5000s', '') AS v"),
            "error: scaffold query: BLOB column 'b' is unsupported");
  EXPECT_EQ(answer("SELECT 1 AS one"), R"([{"one":1}])");
}

TEST(QueryAnswerLimit, TheProductLimitIs128MiB) {
  Env env;
  ASSERT_TRUE(scaffold_sql_open(*env.state, env.data, "main", "db").ok());
  // 129 rows of 1 MiB of text each.
  auto text = scaffold_sql_query_text(
      *env.state, "main", "db",
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 129) "
      "SELECT hex(randomblob(524288)) AS v FROM n",
      {}, std::nullopt);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "scaffold query: the answer is larger than the limit of 128 MiB; select fewer rows at a time");
}

}  // namespace
}  // namespace ferngrove::scaffold::testing
