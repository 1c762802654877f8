// strip_html and the tracker count on adversarial HTML: 2 MiB with 10k
// <style> elements, thousands of unclosed elements followed by stray end
// tags, and tags with long attribute lists (the two shapes the parser's own
// work grows with the square of). Growth for twice the input should stay
// near x2. The anchor is the same first pass written the direct
// way (a lower-cased copy of the rest at every script/style tag), measured
// in this run on smaller inputs, where it is still bearable.
#include <chrono>
#include <cstdio>
#include <string>

#include "ferngrove/mail/text.hpp"

using Clock = std::chrono::steady_clock;

namespace {

std::string make_html(size_t bytes, size_t styles) {
  std::string html = "<html><body>";
  size_t per = bytes / (styles + 1);
  // Whole units only, so no cut tag swallows the next <style>.
  const std::string unit = "<p>Some <b>text</b> &amp; more <img src=\"https://x.list-manage.com/o.gif\"> ";
  std::string filler;
  while (filler.size() + unit.size() <= per) filler += unit;
  for (size_t i = 0; i < styles; ++i) html += "<STYLE>p{color:red}</Style>" + filler;
  return html + "</body></html>";
}

// The direct form: lower-cases a copy of everything after each tag.
size_t naive_skip_pass(const std::string& html) {
  size_t pos = 0, work = 0;
  while ((pos = html.find('<', pos)) != std::string::npos) {
    size_t gt = html.find('>', pos);
    if (gt == std::string::npos) break;
    std::string name = html.substr(pos + 1, std::min<size_t>(5, gt - pos - 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pos = gt + 1;
    if (name == "style") {
      std::string rest = html.substr(pos);
      for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t close = rest.find("</style");
      work += rest.size();
      if (close == std::string::npos) break;
      pos += rest.find('>', close) + 1;
    }
  }
  return work;
}

// Unclosed elements, then as many stray end tags: each end tag is looked
// up in the open-element stack.
std::string make_deep(size_t bytes) {
  std::string html;
  while (html.size() < bytes / 2) html += "<div><b>";
  while (html.size() < bytes) html += "</x>";
  return html;
}

// Start tags of 100 distinct attributes each (under the cut-off): each
// attribute is compared with those before it.
std::string make_attributes(size_t bytes) {
  std::string tag = "<img";
  for (int i = 0; i < 100; ++i) tag += " a" + std::to_string(i);
  tag += ">text ";
  std::string html;
  while (html.size() < bytes) html += tag;
  return html;
}

template <class F>
double ms(F&& f, int reps = 3) {
  double best = 1e18;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  std::string half = make_html(1u << 20, 5000);
  std::string full = make_html(2u << 20, 10000);
  size_t sink = 0;
  double ours_half = ms([&] { sink += ferngrove::mail::strip_html(half).size(); });
  double ours_full = ms([&] { sink += ferngrove::mail::strip_html(full).size(); });
  double trackers = ms([&] { sink += ferngrove::mail::count_trackers(full); });
  std::string small = make_html(1u << 17, 625);
  std::string small2 = make_html(1u << 18, 1250);
  double naive_small = ms([&] { sink += naive_skip_pass(small); }, 1);
  double naive_small2 = ms([&] { sink += naive_skip_pass(small2); }, 1);
  double ours_small2 = ms([&] { sink += ferngrove::mail::strip_html(small2).size(); });
  std::printf("strip_html 2 MiB, 10k <style>: %.1f ms (1 MiB: %.1f ms, growth x%.2f for x2 input)\n", ours_full,
              ours_half, ours_full / ours_half);
  std::printf("count_trackers 2 MiB: %.1f ms; strip_html + trackers: %.1f ms\n", trackers, ours_full + trackers);
  std::printf("anchor (lower-cased copy per tag): 128 KiB %.1f ms, 256 KiB %.1f ms (growth x%.2f for x2 input)\n",
              naive_small, naive_small2, naive_small2 / naive_small);
  std::printf("at 256 KiB the anchor's skip pass alone takes x%.1f our whole strip_html\n",
              naive_small2 / ours_small2);
  for (auto [name, make] : {std::pair{"unclosed elements + stray end tags", &make_deep},
                            std::pair{"100-attribute tags", &make_attributes}}) {
    std::string one = make(1u << 20), two = make(2u << 20);
    double t1 = ms([&] { sink += ferngrove::mail::strip_html(one).size(); });
    double t2 = ms([&] { sink += ferngrove::mail::strip_html(two).size(); });
    std::printf("%s: 1 MiB %.1f ms, 2 MiB %.1f ms (growth x%.2f for x2 input)\n", name, t1, t2, t2 / t1);
  }
  return sink == 0 ? 1 : 0;
}
