// fg-db-statements-bench [puts]
//
// The anchor of the window's database benchmark (bench/frontend/databases.mjs):
// the statements the page's record adapter sends for 1,000 puts in one
// transaction and for a get by id, run here in-process through the same
// database commands on an encrypted v2 database, without the page, the
// bridge or the command table. Prints one JSON line of best-of-runs times.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ferngrove/scaffold/commands.hpp"
#include "ferngrove/support/json.hpp"
#include "open_anchor.hpp"

using namespace ferngrove::scaffold;
namespace fs = std::filesystem;
namespace json = ferngrove::support::json;
using ferngrove::scaffold::bench::best_ms;
using ferngrove::scaffold::bench::MemoryStore;

namespace {

// Every command below passes this window, database and lease, so the puts and gets all run against
// the one database opened at the start.
const std::string kDb = "fgv2.5.bench.1.g";
const std::string kLease = "0f0e0d0c-0b0a-0908-0706-050403020100";
const std::string kWindow = "main";

void die(const std::string& what) {
  std::fprintf(stderr, "fg-db-statements-bench: %s\n", what.c_str());
  std::exit(1);
}

// Takes the result of any command, whatever its value type, as long as it has ok() and error(). A
// failure ends the process before the JSON line, so no figures come from a broken run.
template <class R>
void check(const R& r, const char* what) {
  if (!r.ok()) die(std::string(what) + ": " + r.error());
}

json::Array texts(std::initializer_list<std::string> values) {
  json::Array out;
  for (const auto& v : values) out.emplace_back(v);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int puts = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::string tmpl = (fs::temp_directory_path() / "fg-db-statements-bench-XXXXXX").string();
  // mkdtemp replaces the X's in tmpl's own buffer, so the path can be copied into data only after
  // this call.
  if (!mkdtemp(tmpl.data())) die("mkdtemp");
  fs::path data = tmpl;
  ScaffoldSqlState state(std::make_unique<MemoryStore>());
  DataDir data_dir = [data]() -> ferngrove::support::Result<fs::path> { return data; };
  const Lease lease = kLease;

  check(scaffold_sql_open_owned(state, data_dir, kWindow, kDb, kLease), "open");
  check(scaffold_sql_exec(state, kWindow, kDb,
                          "CREATE TABLE IF NOT EXISTS records (collection TEXT NOT NULL, id TEXT NOT NULL, data TEXT "
                          "NOT NULL, deleted_at TEXT, PRIMARY KEY (collection, id))",
                          {}, lease),
        "table");
  // The first round inserts the rows. The later four find the same ids and take the DO UPDATE
  // branch, so the best time may come from either kind.
  const std::string insert =
      "INSERT INTO records (collection, id, data, deleted_at) VALUES (?, ?, ?, NULL) ON CONFLICT (collection, id) DO "
      "UPDATE SET data = excluded.data, deleted_at = NULL";
  int round = 0;
  double puts_ms = best_ms(5, [&] {
    // Changes the body between rounds: for i = 3 in round 2 it is {"id":"t3","title":"Task
    // 3","round":2}.
    ++round;
    check(scaffold_sql_exec(state, kWindow, kDb, "BEGIN IMMEDIATE", {}, lease), "begin");
    for (int i = 0; i < puts; ++i) {
      std::string id = "t" + std::to_string(i);
      std::string body = R"({"id":")" + id + R"(","title":"Task )" + std::to_string(i) + R"(","round":)" +
                         std::to_string(round) + "}";
      check(scaffold_sql_run(state, kWindow, kDb, insert, texts({"tasks", id, body}), lease), "put");
    }
    // Commits inside the timed function, so its cost counts in puts_ms; the gets below also need
    // the rows to stay.
    check(scaffold_sql_exec(state, kWindow, kDb, "COMMIT", {}, lease), "commit");
  });
  const int gets = 200;
  // Times 200 gets as one run, then divides by 200, so get_ms is the time of a single get.
  double get_ms = best_ms(5, [&] {
    for (int i = 0; i < gets; ++i) {
      auto rows = scaffold_sql_query_text(
          state, kWindow, kDb, "SELECT data, deleted_at FROM records WHERE collection = ? AND id = ? AND deleted_at IS NULL",
          texts({"tasks", "t" + std::to_string(i * 7 % puts)}), lease);
      check(rows, "get");
    }
  }) / gets;
  check(scaffold_sql_close(state, kWindow, kDb, lease), "close");
  std::error_code ec;
  // With the error_code overload a failed removal does not throw, so the figures are still
  // printed.
  fs::remove_all(data, ec);
  std::printf("{\"puts\":%d,\"puts_ms\":%.3f,\"get_ms\":%.4f}\n", puts, puts_ms, get_ms);
  return 0;
}
