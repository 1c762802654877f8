/*
 * Decides which texts may stand as a path relative to the project root. validate_relative_path
 * holds the rules, and RelativeProjectPath::parse runs it before constructing a value. A text is
 * accepted unchanged or refused; nothing is normalised.
 */
#include "ferngrove/project/path.hpp"

#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project {
namespace {

ProjectStatus fail(std::string_view message) {
  return support::Err{ProjectError::invalid("path", message)};
}

}  // namespace

ProjectStatus validate_relative_path(std::string_view text) {
  if (text.empty()) return fail("must not be empty");
  if (text.size() > kMaxRelativePathBytes) {
    return fail("exceeds " + std::to_string(kMaxRelativePathBytes) + " bytes");
  }
  // The root has to be let through here, because the component loop below refuses ".".
  if (text == ".") return support::ok_unit;
  if (text[0] == '/' || text[0] == '\\') return fail("absolute and UNC paths are forbidden");
  // The size test comes first so that text[1] exists. "C:notes" is refused as well as "C:/notes".
  if (text.size() >= 2 && support::ascii::is_alpha(static_cast<unsigned char>(text[0])) && text[1] == ':')
    return fail("Windows drive paths are forbidden");
  if (text.find('\\') != std::string_view::npos) return fail("must use forward slashes on every platform");
  // Otherwise "%2e%2e" would pass the component test below and could turn into ".." if decoded
  // later.
  if (text.find('%') != std::string_view::npos) return fail("percent-encoded path components are forbidden");
  // Paths read from the disk may hold any bytes; a path that is not text
  // could not be sent to the front end or compared with one it sent.
  if (!support::utf8::valid(text)) return fail("must be valid UTF-8");
  if (has_control_character(text)) return fail("control characters are forbidden");
  size_t start = 0;
  while (true) {
    size_t end = text.find('/', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) return fail("empty path components are forbidden");
    if (part == "." || part == "..") return fail("dot and parent traversal components are forbidden");
    if (end == std::string_view::npos) break;
    // After a trailing slash, start equals the size and substr gives an empty part, so "a/" is
    // refused just like "a//b".
    start = end + 1;
  }
  return support::ok_unit;
}

ProjectResult<RelativeProjectPath> RelativeProjectPath::parse(std::string text) {
  FG_CHECK(validate_relative_path(text));
  return RelativeProjectPath(std::move(text));
}

support::Result<RelativeProjectPath> RelativeProjectPath::from_json(const support::json::Value& v) {
  return read_validated_string<RelativeProjectPath>(v);
}

}  // namespace ferngrove::project
