// fg-scaffold-bench [rows]
//
// 1. The query command's rows of `rows` (default 100000) x 6 columns to the
//    reply's JSON text (scaffold_sql_query_text, handed over as the window's
//    reply takes it), against a bare sqlite3_step loop reading every column
//    of the same encrypted file (target: at most 2.0x). Up to 500,000 rows as
//    one answer, with the value tree written by the JSON writer beside it;
//    above 100,000 rows also in pages of 100,000 (the answer limit refuses
//    one answer of 1,000,000 rows; that answer is shown beside the pages on
//    a state with a raised limit).
// 2. Opening a database keyed with the raw 32-byte key, against a bare open
//    with the same raw key and a bare open with a passphrase (key derivation).
// 3. 1,000 inserts in one transaction through scaffold_sql_run, against one
//    bare prepared statement rebound for every row (target: at most 1.5x).
// Each figure is the best of several runs.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <vector>
#include <string>

#include "open_anchor.hpp"
#include "ferngrove/scaffold/commands.hpp"
#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/support/json.hpp"

using namespace ferngrove::scaffold;
namespace fs = std::filesystem;
namespace json = ferngrove::support::json;
namespace shell = ferngrove::shell;
using ferngrove::support::Err;
using ferngrove::support::ok_unit;
using ferngrove::support::Result;

using ferngrove::scaffold::bench::best_ms;
using ferngrove::scaffold::bench::MemoryStore;

namespace {

void die(const std::string& what) {
  std::fprintf(stderr, "fg-scaffold-bench: %s\n", what.c_str());
  std::exit(1);
}

sqlite3* bare_open(const fs::path& file, const DeviceKey& key) {
  std::string failed;
  sqlite3* db = ferngrove::scaffold::bench::bare_open(file, key, failed);
  if (!db) die(failed);
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  std::string tmpl = (fs::temp_directory_path() / "fg-scaffold-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) die("mkdtemp");
  fs::path data = tmpl;
  auto store = std::make_unique<MemoryStore>();
  MemoryStore* keys = store.get();
  ScaffoldSqlState state(std::move(store));
  DataDir data_dir = [data]() -> Result<fs::path> { return data; };
  auto check = [](const auto& r, const char* what) {
    if (!r.ok()) die(std::string(what) + ": " + r.error());
  };
  const std::string w = "main";

  // ---- fixture: rows x 6 columns -------------------------------------------
  check(scaffold_sql_open(state, data_dir, w, "bench"), "open");
  check(scaffold_sql_exec(state, w, "bench",
                          "CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT, body TEXT, score REAL, "
                          "created INTEGER, tag TEXT)",
                          {}, std::nullopt),
        "create");
  check(scaffold_sql_exec(state, w, "bench",
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(rows) +
                              ") INSERT INTO notes SELECT i, 'Note number ' || i, "
                              "'Body text of the note, long enough to look like a real one: ' || hex(randomblob(16)), "
                              "i * 0.25, 1700000000000 + i, 'tag' || (i % 17) FROM n",
                          {}, std::nullopt),
        "fill");
  fs::path file = database_file(database_folder(data), "bench");
  const DeviceKey key = *keys->key;

  // ---- 1. query to JSON text -------------------------------------------------
  // Ours: the query command's answer written and handed to the reply as the
  // window's reply takes it (its status byte put in front, NUL-terminated),
  // then dropped, as the reply drops it once WebKit has its copy.
  auto reply_of = [&](ScaffoldSqlState& st, const std::string& sql, const json::Array& params) -> size_t {
    auto r = scaffold_sql_query_text(st, w, "bench", sql, params, std::nullopt);
    if (!r.ok()) die("query: " + r.error());
    size_t n = 0;
    auto resolver = std::make_shared<shell::Resolver>("scaffold_sql_query", [&n](shell::Outcome o) {
      shell::ReplyText text = o.take_text(o.ok ? "1" : "0");
      n = text.view().size();
      if (text.c_str()[n] != '\0' || text.view()[0] != '1') die("the reply's text is not what the page gets");
    });
    resolver->resolve_written(std::make_shared<ferngrove::support::TextBuffer>(std::move(r).value()));
    return n;
  };
  sqlite3* bare = bare_open(file, key);
  size_t touched = 0;
  auto bare_rows = [&](const char* sql, const json::Array& params) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(bare, sql, -1, &st, nullptr);
    for (size_t i = 0; i < params.size(); ++i) sqlite3_bind_int64(st, static_cast<int>(i) + 1, params[i].as_int());
    while (sqlite3_step(st) == SQLITE_ROW) {
      touched += bench::touch_notes_row(st);
    }
    sqlite3_finalize(st);
  };
  const std::string select = "SELECT id, title, body, score, created, tag FROM notes";
  // About 196 bytes a row: up to 500,000 rows fit one answer under the
  // answer limit. Larger reads are made in pages of 100,000 rows, from the
  // last id on, as a caller reads past the limit.
  constexpr long kPage = 100000;
  const bool whole = rows <= 500000;
  if (whole) {
    size_t json_bytes = 0;
    double ours = 1e300, anchor = 1e300;
    for (int round = 0; round < 5; ++round) {  // in turns, so a busy machine slows both alike
      ours = std::min(ours, best_ms(1, [&] { json_bytes = reply_of(state, select, {}); }));
      anchor = std::min(anchor, best_ms(1, [&] { bare_rows(select.c_str(), {}); }));
    }
    std::printf("query %ld rows x 6 columns to the reply's JSON text (%zu bytes): %.1f ms; bare sqlite3_step loop: "
                "%.1f ms; ratio %.2fx (target <= 2.00x)\n",
                rows, json_bytes, ours, anchor, ours / anchor);
    double tree = best_ms(3, [&] {
      auto r = scaffold_sql_query(state, w, "bench", select, {}, std::nullopt);
      if (!r.ok() || r->as_array().size() != static_cast<size_t>(rows)) die("query");
      if (json::write(*r).size() + 1 != json_bytes) die("the two answers differ in size");
    });
    std::printf("  beside it, value tree + JSON writer: %.1f ms (ratio %.2fx)\n", tree, tree / anchor);
  }
  if (rows > kPage) {
    const std::string paged = select + " WHERE id > ?1 ORDER BY id LIMIT " + std::to_string(kPage);
    size_t json_bytes = 0;
    auto pages = [&](auto&& one) {
      for (int64_t after = 0; after < rows; after += kPage) one(json::Array{json::Value(after)});
    };
    double ours = 1e300, anchor = 1e300;
    for (int round = 0; round < 3; ++round) {
      ours = std::min(ours, best_ms(1, [&] {
                        json_bytes = 0;
                        pages([&](const json::Array& p) { json_bytes += reply_of(state, paged, p); });
                      }));
      anchor = std::min(anchor, best_ms(1, [&] { pages([&](const json::Array& p) { bare_rows(paged.c_str(), p); }); }));
    }
    std::printf("query %ld rows x 6 columns in pages of %ld rows to the replies' JSON text (%zu bytes): %.1f ms; "
                "bare sqlite3_step loop over the same pages: %.1f ms; ratio %.2fx (target <= 2.00x)\n",
                rows, kPage, json_bytes, ours, anchor, ours / anchor);
    if (!whole) {
      // For the record: the same rows as one answer, on a state of its own
      // whose limit lets it through (the product's limit stays).
      auto more_keys = std::make_unique<MemoryStore>();
      more_keys->key = key;
      ScaffoldSqlState raised(std::move(more_keys), size_t{1} << 30);
      check(scaffold_sql_open(raised, data_dir, w, "bench"), "open with a raised limit");
      double one = 1e300, bare_one = 1e300;
      for (int round = 0; round < 3; ++round) {
        one = std::min(one, best_ms(1, [&] { json_bytes = reply_of(raised, select, {}); }));
        bare_one = std::min(bare_one, best_ms(1, [&] { bare_rows(select.c_str(), {}); }));
      }
      check(scaffold_sql_close(raised, w, "bench", std::nullopt), "close");
      auto refused = scaffold_sql_query_text(state, w, "bench", select, {}, std::nullopt);
      std::printf("  beside it, as one answer of %zu bytes under a limit raised to 1 GiB: %.1f ms; bare loop %.1f ms; "
                  "ratio %.2fx. Under the product's limit: %s\n",
                  json_bytes, one, bare_one, one / bare_one, refused.ok() ? "answered" : refused.error().c_str());
    }
  }
  sqlite3_close(bare);

  // ---- 2. open with the raw key --------------------------------------------
  check(scaffold_sql_close(state, w, "bench", std::nullopt), "close");
  double open_ours = best_ms(20, [&] {
    check(scaffold_sql_open(state, data_dir, w, "bench"), "reopen");
    check(scaffold_sql_close(state, w, "bench", std::nullopt), "close");
  });
  double open_bare = best_ms(20, [&] { sqlite3_close(bare_open(file, key)); });
  // A passphrase open pays SQLCipher's key derivation (256000 PBKDF2 rounds).
  fs::path pass_file = data / "pass.db";
  auto pass_open = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(pass_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, "PRAGMA key = 'a passphrase'; CREATE TABLE IF NOT EXISTS t(x); SELECT count(*) FROM t", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
  };
  double open_pass = best_ms(3, pass_open);
  std::printf("open with raw key (scaffold_sql_open + close): %.2f ms; bare raw-key open: %.2f ms (ratio %.2fx); "
              "bare passphrase open: %.1f ms\n",
              open_ours, open_bare, open_ours / open_bare, open_pass);

  // ---- 3. inserts in one transaction ---------------------------------------
  // 1,000 puts per transaction, rolled back; the two sides take turns so a
  // busy machine slows both alike, and each keeps its best round.
  constexpr long inserts = 1000;
  constexpr int rounds = 40;
  const std::string insert = "INSERT INTO ins(a, b, c) VALUES (?, ?, ?)";
  check(scaffold_sql_open(state, data_dir, w, "bench"), "open");
  check(scaffold_sql_exec(state, w, "bench", "CREATE TABLE ins(a INTEGER, b TEXT, c REAL)", {}, std::nullopt), "create");
  // The parameters arrive parsed, as the command receives them.
  std::vector<json::Array> put_params(inserts, json::Array(3));
  for (long i = 0; i < inserts; ++i) {
    put_params[i][0] = json::Value(static_cast<int64_t>(i));
    put_params[i][1] = json::Value("row text");
    put_params[i][2] = json::Value(i * 0.5);
  }
  auto ours_round = [&] {
    check(scaffold_sql_exec(state, w, "bench", "BEGIN IMMEDIATE", {}, std::nullopt), "begin");
    for (const json::Array& p : put_params) check(scaffold_sql_run(state, w, "bench", insert, p, std::nullopt), "insert");
    check(scaffold_sql_exec(state, w, "bench", "ROLLBACK", {}, std::nullopt), "rollback");
  };
  bare = bare_open(file, key);
  sqlite3_exec(bare, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
  // One prepared statement rebound per row, in a transaction rolled back.
  auto bare_inserts = [&](sqlite3* db) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
    for (long i = 0; i < inserts; ++i) {
      sqlite3_bind_int64(st, 1, i);
      sqlite3_bind_text(st, 2, "row text", -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 3, i * 0.5);
      if (sqlite3_step(st) != SQLITE_DONE) die("bare insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  };
  auto bare_round = [&] { bare_inserts(bare); };
  double run_ms = 1e300, bare_ms = 1e300;
  // The bare loop again on the command's own connection: its settings
  // (WAL, the authorizer) are not what the commands add.
  sqlite3* mine = nullptr;
  {
    auto reg = state.connections();
    auto e = (*reg)->find(ConnectionKeyView{w, "bench"});
    auto l = e->second->connection.lock();
    mine = (**l)->get();
  }
  auto mine_round = [&] { bare_inserts(mine); };
  double mine_ms = 1e300;
  for (int r = 0; r < rounds; ++r) {
    run_ms = std::min(run_ms, best_ms(1, ours_round));
    bare_ms = std::min(bare_ms, best_ms(1, bare_round));
    mine_ms = std::min(mine_ms, best_ms(1, mine_round));
  }
  sqlite3_close(bare);
  check(scaffold_sql_close(state, w, "bench", std::nullopt), "close");
  std::printf("%ld inserts in one transaction: scaffold_sql_run %.3f ms (%.0f/s); one bare prepared statement rebound "
              "per row %.3f ms (%.0f/s); ratio %.2fx (target <= 1.50x)\n",
              inserts, run_ms, inserts / (run_ms / 1000), bare_ms, inserts / (bare_ms / 1000), run_ms / bare_ms);
  std::printf("  beside it, the bare loop on the command's own connection: %.3f ms (ratio %.2fx)\n", mine_ms,
              mine_ms / bare_ms);

  std::error_code ec;
  fs::remove_all(data, ec);
  return touched == 0;  // keeps the anchor loop's reads alive
}
