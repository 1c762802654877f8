// Prints how many times slower than a memcpy of the same bytes it is to
// parse a ~256 KiB JSON document and to write a ~2 MiB value (both anchors
// are measured in the same run, best of several rounds).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ferngrove/support/json.hpp"

namespace json = ferngrove::support::json;
using Clock = std::chrono::steady_clock;

namespace {

// Writes to a volatile can't be removed, so results stored here keep the timed work from being
// optimised away.
volatile size_t sink;

template <class F>
double best_seconds(int rounds, F&& f) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    f();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

// A mix resembling command results: records with ids, texts (some escaped,
// some non-ASCII), integers, floats, flags and nested lists.
json::Value record(int i) {
  // Every value follows from i alone, so each run builds the same document. The tags wrap at 13:
  // record 12 gets tag12, tag0, tag1 and tag2.
  json::Value o = json::Value::object();
  o.set("id", "prj_" + std::to_string(1000000 + i));
  o.set("path", "src/module_" + std::to_string(i % 97) + "/file_" + std::to_string(i) + ".rs");
  o.set("summary", "Line one\n\t\"quoted\" text with caf\xC3\xA9 and \xE2\x82\xAC " + std::to_string(i));
  o.set("line", i * 7);
  o.set("offset", -i);
  o.set("score", i * 0.125 + 0.001);
  o.set("truncated", i % 3 == 0);
  o.set("nextCursor", nullptr);
  json::Value tags = json::Value::array();
  for (int k = 0; k < 4; ++k) tags.push("tag" + std::to_string((i + k) % 13));
  o.set("tags", tags);
  return o;
}

json::Value document(size_t target_bytes) {
  json::Value items = json::Value::array();
  int i = 0;
  // The size is measured once per 64 records, not after each one. The document therefore ends
  // somewhat above the target, by at most one batch plus the wrapping object.
  while (json::written_size(items) < target_bytes) {
    for (int k = 0; k < 64; ++k) items.push(record(i++));
  }
  json::Value doc = json::Value::object();
  doc.set("type", "search_files");
  doc.set("data", items);
  return doc;
}

// dst must already hold src.size() bytes, and src must not be empty. Reading the middle byte back
// makes the copy count as used.
void copy_bytes(std::vector<char>& dst, const std::string& src) {
  std::memcpy(dst.data(), src.data(), src.size());
  sink = static_cast<size_t>(dst[src.size() / 2]);
}

}  // namespace

int main() {
  const int rounds = 30;

  std::string text = json::write(document(256 * 1024));
  std::vector<char> buf(text.size());
  // The copy gets 300 rounds against 30 for the parse, because it is so short that a few rounds
  // would give an unsteady best.
  double copy_parse = best_seconds(rounds * 10, [&] { copy_bytes(buf, text); });
  double parse = best_seconds(rounds, [&] {
    auto v = json::parse(text);
    if (!v.ok()) std::abort();
    sink = v->as_object().size();
  });

  // The larger document has its own copy anchor, as memcpy speed changes with size once the data
  // outgrows a cache.
  json::Value big = document(2 * 1024 * 1024);
  std::string out = json::write(big);
  std::vector<char> buf2(out.size());
  double copy_write = best_seconds(rounds * 10, [&] { copy_bytes(buf2, out); });
  double write = best_seconds(rounds, [&] { sink = json::write(big).size(); });
  double measure = best_seconds(rounds, [&] { sink = json::written_size(big); });

  // 1048576 bytes are one MiB, so 262,144 bytes parsed in 1 ms print as 250 MiB/s.
  std::printf("parse+validate %zu bytes: %.3f ms (%.0f MiB/s), memcpy %.4f ms, ratio %.1f\n", text.size(),
              parse * 1e3, text.size() / parse / 1048576.0, copy_parse * 1e3, parse / copy_parse);
  std::printf("write %zu bytes: %.3f ms (%.0f MiB/s), memcpy %.4f ms, ratio %.1f\n", out.size(), write * 1e3,
              out.size() / write / 1048576.0, copy_write * 1e3, write / copy_write);
  std::printf("written_size of the same value: %.3f ms, ratio to memcpy %.1f\n", measure * 1e3,
              measure / copy_write);
  return 0;
}
