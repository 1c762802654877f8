/*
 * Turns a JSON print request into a record, checks its size, page count, sides and orientation,
 * and rejects the command in every case. A malformed or invalid request gets the text of what is
 * wrong with it, and a valid one gets the notice about the platform. The reader checks only shape
 * and types; limits are left to validate, which must therefore run before the values are relied
 * on.
 */
#include "printing.hpp"

#include <cmath>

namespace ferngrove_lib {
namespace {

constexpr uint64_t kMaxHtmlBytes = 32ull * 1024 * 1024;
constexpr uint64_t kMaxPages = 500;
// Points run 72 to the inch, so a side is at least 1 inch and at most about 85.3 inches.
constexpr double kMinSide = 72;
constexpr double kMaxSide = 6144;

// The order of these keys is a contract: read_print_request switches on the position, so a key
// moved here must move there too.
const json::RecordShape& shape() {
  static const json::RecordShape s{
      "struct NativePrintRequest",
      {{"title"}, {"html"}, {"pageWidthPoints"}, {"pageHeightPoints"}, {"orientation"}, {"pageCount"}},
      /*array_form=*/true,
      /*deny_unknown=*/false};
  return s;
}

Status<> check_side(double points, std::string_view name) {
  if (std::isfinite(points) && points >= kMinSide && points <= kMaxSide) return ferngrove::support::ok_unit;
  return Err{std::string(name) + " must be between 72 and 6144 points"};
}

Reply print_document(Invocation& inv) {
  FG_TRY(auto request, inv.arg<NativePrintRequest>("request", read_print_request));
  auto valid = validate(request);
  if (!valid.ok()) return Err{Json(valid.error())};
  return Err{Json("native document printing is currently available on macOS only")};
}

constexpr Command kCommands[] = {
    {"print_document", Runs::Task, Caller::Page, print_document, "request"},
};

}  // namespace

Result<NativePrintRequest> read_print_request(const Json& v) {
  NativePrintRequest r;
  auto st = json::read_record(v, shape(), [&r](size_t i, const Json& f) -> Result<ferngrove::support::Unit> {
    switch (i) {
      case 0: { FG_TRY(r.title, json::read_string(f)); break; }
      case 1: { FG_TRY(r.html, json::read_string(f)); break; }
      case 2: { FG_TRY(r.page_width_points, json::read_f64(f)); break; }
      case 3: { FG_TRY(r.page_height_points, json::read_f64(f)); break; }
      case 4: {
        FG_TRY(size_t which, json::read_unit_variant(f, "enum NativePrintOrientation", {"portrait", "landscape"}));
        r.orientation = which == 0 ? NativePrintOrientation::Portrait : NativePrintOrientation::Landscape;
        break;
      }
      case 5: { FG_TRY(r.page_count, json::read_u64(f)); break; }
    }
    return ferngrove::support::Unit{};
  });
  if (!st.ok()) return Err{st.error()};
  return r;
}

Status<> validate(const NativePrintRequest& r) {
  if (r.html.empty()) return Err{std::string("the print document is empty")};
  // size() counts bytes, not characters: exactly 33554432 bytes still pass.
  if (r.html.size() > kMaxHtmlBytes) return Err{std::string("the print document exceeds the 32 MiB native limit")};
  if (r.page_count == 0 || r.page_count > kMaxPages)
    return Err{std::string("page count must be between 1 and 500")};
  FG_CHECK(check_side(r.page_width_points, "page width"));
  FG_CHECK(check_side(r.page_height_points, "page height"));
  // A square page passes in both orientations. 612 by 792 points passes as portrait and fails as
  // landscape.
  if (r.orientation == NativePrintOrientation::Landscape && r.page_width_points < r.page_height_points)
    return Err{std::string("landscape page width cannot be less than its height")};
  if (r.orientation == NativePrintOrientation::Portrait && r.page_width_points > r.page_height_points)
    return Err{std::string("portrait page width cannot exceed its height")};
  return ferngrove::support::ok_unit;
}

std::span<const Command> printing_commands() { return kCommands; }

}  // namespace ferngrove_lib
