// fg-store-sql-bench [work-dir]
//
// 1. The migration ladder from version 0 on a fresh keyed SQLCipher file
//    (32 steps, each probed, rendered and run as its own transaction),
//    against the final schema's statements run directly in one transaction
//    on another fresh file (target: at most 3x).
// 2. Building plans against running them on SQLCipher: 2,000 task creates
//    (inside one transaction) and 200 file list queries over 2,000 files
//    with a search, a tag filter and paging (target: building at most 10%
//    of running).
// Each figure is the best of several runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sql_host.hpp"
#include "sql/sql_ops.hpp"
#include "sql/sql_plan.hpp"
#include "sql/sql_schema.hpp"

namespace fs = std::filesystem;
namespace host = fg::store::host;
namespace ss = fg::store::sql;
using host::Value;

namespace {

constexpr std::string_view kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// std::exit skips the destructors of locals, and main's remove_all isn't reached, so a failed run
// leaves its databases in the work directory.
void die(const std::string& what) {
  std::fprintf(stderr, "fg-store-sql-bench: %s\n", what.c_str());
  std::exit(1);
}

template <class R>
auto must(R&& r, const char* what) {
  // A failure ends the program with the name of the step. Otherwise the value is moved out and
  // returned by value, so it outlives the result it came in.
  if (!r.ok()) die(std::string(what) + ": " + std::string(r.error()));
  return std::move(r.value());
}

// The whole of fn is timed, so callers keep setup they don't want counted outside it.
double best_ms(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

host::Db fresh(const fs::path& file) {
  // A journal or WAL left from an earlier run could be taken for part of the new database, so the
  // side files go too; removing one that isn't there is no error. Callers let the previous Db on
  // this path go out of scope first.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  return must(host::openKeyed(file, kKey), "open");
}

void ladder(const fs::path& dir) {
  // Both sides time deleting, opening and keying the file as well as the SQL, so the ratio
  // compares whole setups, not the statements alone.
  double ladder_ms = best_ms(5, [&] {
    host::Db db = fresh(dir / "ladder.db");
    must(host::migrate(db), "ladder");
  });
  std::string ddl = "BEGIN IMMEDIATE;\n" + ss::finalSchemaSql() + "COMMIT;\n";
  double direct_ms = best_ms(5, [&] {
    host::Db db = fresh(dir / "direct.db");
    must(db.exec_batch(ddl), "final schema");
  });
  std::printf("ladder from version 0   %8.2f ms   final schema directly %8.2f ms   ratio %.2fx (target <= 3x)\n",
              ladder_ms, direct_ms, ladder_ms / direct_ms);
}

Value parse(std::string_view text) { return must(ferngrove::support::json::parse(text), "json"); }

void buildAgainstRun(const fs::path& dir) {
  constexpr int kTasks = 2000;
  // Records are parsed before any timing, so reading JSON isn't charged to building.
  std::vector<Value> records;
  for (int i = 0; i < kTasks; ++i)
    records.push_back(parse(R"({"id":"t)" + std::to_string(i) +
                            R"(","title":"Task","description":"something to do","priority":3,"tagIds":["a","b"],"dueDate":"2026-02-01","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"})"));
  std::vector<Value> plans;
  double build_ms = 1e300;
  // Clearing and reserving stay outside best_ms, which leaves only the 2,000 builds on the clock.
  // The plans of the tenth round are the ones run below.
  for (int r = 0; r < 10; ++r) {
    plans.clear();
    plans.reserve(kTasks);
    build_ms = std::min(build_ms, best_ms(1, [&] {
      for (int i = 0; i < kTasks; ++i) plans.push_back(must(ss::execCreateTask(records[i]), "build"));
    }));
  }
  double run_ms = 1e300;
  for (int r = 0; r < 5; ++r) {
    // Each round starts from an empty migrated file, because the same 2,000 ids are inserted
    // again. Neither opening nor migrating is timed.
    host::Db db = fresh(dir / "tasks.db");
    must(host::migrate(db), "ladder");
    run_ms = std::min(run_ms, best_ms(1, [&] {
      must(db.exec_batch("BEGIN;"), "begin");
      for (const Value& p : plans) must(host::run(db, *p.find("exec")), "insert");
      must(db.exec_batch("COMMIT;"), "commit");
    }));
  }
  std::printf("%d task creates: build %8.2f ms   run %8.2f ms   build/run %.1f%% (target <= 10%%)\n", kTasks, build_ms,
              run_ms, 100 * build_ms / run_ms);

  host::Db db = fresh(dir / "files.db");
  must(host::migrate(db), "ladder");
  must(db.exec_batch("BEGIN;"), "begin");
  for (int i = 0; i < 2000; ++i) {
    Value f = parse(R"({"id":"f)" + std::to_string(i) + R"(","title":"Note )" + std::to_string(i) +
                    R"(","content":"words and 50% more words","tagIds":["t)" + std::to_string(i % 7) +
                    R"("],"createdAt":"2026-01-01","updatedAt":"2026-01-0)" + std::to_string(i % 9) + R"("})");
    must(host::run(db, *must(ss::execCreateFile(f), "file").find("exec")), "insert file");
  }
  must(db.exec_batch("COMMIT;"), "commit");
  // File numbers modulo 7 pick the tag, so t3 and t4 are on 286 files each. Every file's content
  // holds the text 50%, whose percent sign is also a LIKE wildcard.
  Value options = parse(R"({"tagIds":["t3","t4"],"search":"50%","sortBy":"updatedAt","limit":50,"offset":100})");
  constexpr int kQueries = 200;
  // Sized once, so each round assigns over the same 200 slots, and the last round's queries are
  // the ones run.
  std::vector<Value> queries(kQueries);
  double qbuild_ms = best_ms(5, [&] {
    for (int i = 0; i < kQueries; ++i) queries[i] = must(ss::queryGetNotes(options), "build query");
  });
  double qrun_ms = best_ms(5, [&] {
    for (const Value& q : queries) must(host::run(db, q), "query");
  });
  std::printf("%d file list queries: build %8.2f ms   run %8.2f ms   build/run %.1f%% (target <= 10%%)\n", kQueries,
              qbuild_ms, qrun_ms, 100 * qbuild_ms / qrun_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever directory is named here is deleted with everything in it at the end, including files
  // that were there before.
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "fg-store-sql-bench";
  fs::create_directories(dir);
  ladder(dir);
  buildAgainstRun(dir);
  fs::remove_all(dir);
  return 0;
}
