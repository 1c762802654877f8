// fg-store-sql-runner <database> <key as 64 hex digits>
//
// Runs the store engine's plans on a keyed SQLCipher database for the
// script suite: one JSON request a line on standard input, one answer a
// line on standard output, in order.
//
//   {"run": plan}      ->  {"ok": {"rows": […]}} or {"ok": {"changes": n}}
//   {"script": text}   ->  {"ok": null}   (rolled back when it fails)
//   {"dump": true}     ->  {"ok": "…"}    (the schema, as schemaDump writes it)
//   any failure        ->  {"error": "…"}
#include <iostream>
#include <string>

#include "sql_host.hpp"

namespace json = ferngrove::support::json;
using fg::store::host::Value;

namespace {

Value answer(fg::store::host::Db& db, const std::string& line) {
  Value out = Value::object();
  auto request = json::parse(line);
  if (!request.ok()) {
    out.set("error", Value(request.error()));
    return out;
  }
  const Value& r = request.value();
  if (const Value* plan = r.find("run")) {
    auto rows = fg::store::host::run(db, *plan);
    if (rows.ok()) out.set("ok", std::move(rows).value());
    else out.set("error", Value(rows.error()));
  } else if (const Value* script = r.find("script"); script && script->is_string()) {
    auto done = fg::store::host::runScript(db, script->as_string());
    if (done.ok()) out.set("ok", Value());
    else out.set("error", Value(done.error()));
  } else if (r.find("dump")) {
    auto dump = fg::store::host::schemaDump(db);
    if (dump.ok()) out.set("ok", Value(dump.value()));
    else out.set("error", Value(dump.error()));
  } else {
    out.set("error", Value("unknown request"));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fg-store-sql-runner <database> <key hex>\n";
    return 2;
  }
  auto db = fg::store::host::openKeyed(argv[1], argv[2]);
  if (!db.ok()) {
    std::cerr << "fg-store-sql-runner: " << db.error() << "\n";
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) std::cout << json::write(answer(db.value(), line)) << "\n" << std::flush;
  return 0;
}
