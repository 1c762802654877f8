// A keyed SQLCipher database in a fresh folder, and plans run on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sql_host.hpp"
#include "sql/sql_plan.hpp"
#include "sql/sql_schema.hpp"

namespace fg::store::test {

namespace fs = std::filesystem;
using host::Value;

inline constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class SqlDb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fg-store-sql-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

 public:
  host::Db open(const std::string& name = "store.db") {
    auto db = host::openKeyed(dir_ / name, kKey);
    EXPECT_TRUE(db.ok()) << db.error();
    // Nothing here outlives a crash; the ladder's many commits need no sync.
    exec(db.value(), "PRAGMA synchronous = OFF;");
    return std::move(db).value();
  }

  static void exec(host::Db& db, std::string_view sql) {
    auto r = db.exec_batch(sql);
    ASSERT_TRUE(r.ok()) << r.error() << " in " << sql;
  }

  // A plan that must run.
  static Value run(host::Db& db, const Value& plan) {
    auto r = host::run(db, plan);
    EXPECT_TRUE(r.ok()) << r.error() << " for " << ferngrove::support::json::write(plan);
    return r.ok() ? std::move(r).value() : Value();
  }

  // The rows of a query plan, as JSON text.
  static std::string rows(host::Db& db, const Value& plan) {
    Value r = run(db, plan);
    const Value* rows = r.find("rows");
    return rows ? ferngrove::support::json::write(*rows) : "(no rows)";
  }

  // One row of plain SQL, its columns joined with '|'.
  static std::string row(host::Db& db, std::string_view sql) {
    Value r = run(db, sql::statement(std::string(sql)));
    const Value* rs = r.find("rows");
    if (!rs || rs->as_array().empty()) return "(none)";
    std::string out;
    for (const auto& [k, v] : rs->as_array()[0].as_object()) {
      (void)k;
      if (!out.empty()) out += "|";
      out += v.is_string() ? v.as_string() : v.is_null() ? "NULL" : ferngrove::support::json::write(v);
    }
    return out;
  }

  fs::path dir_;
};

// A plan builder's answer that must be a plan.
inline Value plan(wasm::Result<Value>&& r) {
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(r.value()) : Value();
}
inline Value plan(Value v) { return v; }

inline Value parse(std::string_view text) {
  auto v = ferngrove::support::json::parse(text);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? std::move(v).value() : Value();
}

}  // namespace fg::store::test
