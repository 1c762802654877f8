// The engines' JSON layer: numbers as JSON.stringify writes them (Node is
// the oracle), integers that never pass through a double, and the texts a
// reader refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "json.hpp"

namespace {

using fg::json::Value;

// JSON.stringify of each double, asked of Node by bit pattern.
std::vector<std::string> nodeStringify(const std::vector<double>& ds) {
  std::string path = ::testing::TempDir() + "/fg-doubles.txt";
  {
    std::ofstream out(path);
    for (double d : ds) {
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      out << bits << "\n";
    }
  }
  std::string cmd = std::string(FG_NODE) +
                    " -e 'const b=new DataView(new ArrayBuffer(8));"
                    "for(const l of require(\"fs\").readFileSync(process.argv[1],\"utf8\").trim().split(\"\\n\"))"
                    "{b.setBigUint64(0,BigInt(l));console.log(JSON.stringify(b.getFloat64(0)))}' " +
                    path;
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[128];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  pclose(p);
  return lines;
}

TEST(EngineJson, DoublesAreWrittenAsJsonStringifyWritesThem) {
  std::vector<double> ds = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1.5, 100.0, 123456789.0, 1e20, 1e21, 1.5e21, 1e-6,
                            1e-7, 1.2345e-7, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 9007199254740991.0,
                            9007199254740993.0, 4.35, 0.1 + 0.2, 1.0 / 3.0, -2.5e-10, 123e45, 1e100, 25.0, 1e15, 1e16,
                            1e17, 12345678901234567890.0, 0.000001, 0.0000012, 999999999999999999999.0};
  std::mt19937_64 rng(19);
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) ds.push_back(d);
    ds.push_back(double(int64_t(rng() % 2000000) - 1000000) / 1000.0);
  }
  auto want = nodeStringify(ds);
  ASSERT_EQ(want.size(), ds.size()) << "node did not answer";
  for (size_t i = 0; i < ds.size(); ++i) EXPECT_EQ(fg::json::stringify(Value(ds[i])), want[i]) << "double #" << i;
}

TEST(EngineJson, IntegersKeepEveryDigit) {
  for (const char* text : {"9007199254740993", "18446744073709551615", "-9223372036854775808", "0", "-1"}) {
    auto v = fg::json::parse(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(fg::json::stringify(v.value()), text);
  }
  // Beyond 64 bits a literal is a double, written as a script would.
  EXPECT_EQ(fg::json::stringify(fg::json::parse("18446744073709551616").value()), "18446744073709552000");
  EXPECT_EQ(fg::json::stringify(fg::json::parse("[-0,2.0,1E2,1e-7]").value()), "[0,2,100,1e-7]");
}

TEST(EngineJson, RefusesWhatWouldBeAmbiguousOrTooDeep) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"a":1,"a":2})", "invalid JSON: duplicate key"},
      {R"([{"b":{"x":1,"x":1}}])", "invalid JSON: duplicate key"},
      {std::string(65, '[') + std::string(65, ']'), "invalid JSON: nested more than 64 levels"},
      {"[1,]", "invalid JSON: "},
      {"\"\\ud800\"", "invalid JSON: "},
      {"\"\xff\"", "invalid JSON: "},
      {"1e999", "invalid JSON: "},
  };
  for (const auto& c : cases) {
    auto r = fg::json::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // A repeated key is found whatever the object's size (small objects are
  // checked pair by pair, larger ones sorted) and wherever the pair falls.
  for (size_t size : {2, 9, 20, 32, 33, 80}) {
    for (size_t at : {size_t(0), size / 2, size - 1}) {
      std::string text = "{";
      for (size_t k = 0; k < size; ++k) text += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
      std::string unique = text + "}";
      EXPECT_TRUE(fg::json::parse(unique).ok()) << size;
      // The last key again, repeating key `at` (keys of one length and of another).
      text += ",\"k" + std::to_string(at) + "\":0}";
      auto r = fg::json::parse("[" + text + "]");
      ASSERT_FALSE(r.ok()) << size << " " << at;
      EXPECT_EQ(r.error(), "invalid JSON: duplicate key");
    }
  }
  // Brackets inside strings are not nesting.
  EXPECT_TRUE(fg::json::parse("[\"" + std::string(100, '[') + "\"]").ok());
  EXPECT_TRUE(fg::json::parse(std::string(64, '[') + std::string(64, ']')).ok());
}

TEST(EngineJson, CanonicalSortsKeysAndRefusesFractions) {
  auto v = fg::json::parse(R"({"b":[3,{"d":1,"c":"\u0001é"}],"a":2.0,"é":null,"Z":true})").value();
  EXPECT_EQ(fg::json::canonical(v).value(), "{\"Z\":true,\"a\":2,\"b\":[3,{\"c\":\"\\u0001é\",\"d\":1}],\"é\":null}");
  EXPECT_FALSE(fg::json::canonical(fg::json::parse("[0.5]").value()).ok());
  EXPECT_FALSE(fg::json::canonical(fg::json::parse("9007199254740992").value()).ok());
}

}  // namespace
