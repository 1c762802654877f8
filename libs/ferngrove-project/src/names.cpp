/*
 * Checks names that arrive ready-made and derives names from free text. Repository aliases and
 * workspace folders share one slug rule: parse refuses text that breaks it, while derive reshapes
 * the text to fit and falls back to a fixed word. Branch names only have a checking path, with
 * rules of their own. The ICU white space test serves both the trimming helper and the branch
 * check.
 */
#include "ferngrove/project/names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ferngrove/support/ascii.hpp"

namespace ferngrove::project {
namespace {

std::string slug_message() {
  return "must be 1 to " + std::to_string(kMaxSlugBytes) + " lowercase letters, digits and single hyphens";
}

void drop_trailing_hyphens(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

}  // namespace

// A run of other characters becomes one hyphen, written only when the next letter or digit
// arrives, so no hyphen can lead: "Hello, World!" gives "hello-world".
std::string slugify(std::string_view text, size_t maximum) {
  std::string out;
  bool after_separator = false;
  int32_t i = 0;
  const auto len = static_cast<int32_t>(text.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, len, c);
    // U8_NEXT yields a negative value for ill-formed bytes; they separate words like any other
    // character that is not taken.
    bool taken = c >= 0 && support::ascii::is_alnum(static_cast<char32_t>(c));
    if (taken) {
      if (after_separator && !out.empty()) out += '-';
      out += support::ascii::lower(static_cast<char>(c));
    }
    if (out.size() >= maximum) break;
    after_separator = !taken;
  }
  // A hyphen and a letter are added in one step, so the text can be one byte too long. With
  // maximum 3, "ab c" grows to "ab-c", is cut to "ab-" and ends as "ab".
  if (out.size() > maximum) out.resize(maximum);
  drop_trailing_hyphens(out);
  return out;
}

bool is_slug(std::string_view t) {
  if (t.empty() || t.size() > kMaxSlugBytes) return false;
  // This keeps hyphens off both ends. Capitals pass here and are refused by the loop below.
  if (!support::ascii::is_alnum(static_cast<unsigned char>(t.front())) ||
      !support::ascii::is_alnum(static_cast<unsigned char>(t.back())))
    return false;
  for (unsigned char b : t) {
    if (!((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-')) return false;
  }
  return t.find("--") == std::string_view::npos;
}

ProjectResult<RepositoryAlias> RepositoryAlias::parse(std::string text) {
  if (!is_slug(text)) return support::Err{ProjectError::invalid("repository alias", slug_message())};
  return RepositoryAlias(std::move(text));
}

RepositoryAlias RepositoryAlias::derive(std::string_view text) {
  std::string s = slugify(text, kDerivedSlugBytes);
  // Skips is_slug, so kDerivedSlugBytes must not exceed kMaxSlugBytes.
  return RepositoryAlias(s.empty() ? "repo" : std::move(s));
}

ProjectResult<WorkspaceFolderName> WorkspaceFolderName::parse(std::string text) {
  if (!is_slug(text)) return support::Err{ProjectError::invalid("workspace folder", slug_message())};
  return WorkspaceFolderName(std::move(text));
}

WorkspaceFolderName WorkspaceFolderName::derive(std::string_view text) {
  std::string s = slugify(text, kDerivedSlugBytes);
  return WorkspaceFolderName(s.empty() ? "project" : std::move(s));
}

WorkspaceFolderName WorkspaceFolderName::with_ordinal(const WorkspaceFolderName& name, uint32_t ordinal) {
  std::string suffix = "-" + std::to_string(ordinal);
  // The base gives way to the suffix, which is at most 11 bytes for a uint32_t. Hyphens bared by
  // the cut are dropped, or the join would contain "--".
  std::string base = name.str().substr(0, kMaxSlugBytes - suffix.size());
  drop_trailing_hyphens(base);
  return WorkspaceFolderName(base + suffix);
}

bool is_unicode_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  const auto len = static_cast<int32_t>(text.size());
  while (begin < len) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Passing begin as the lower bound stops the backward step from entering the part already
    // trimmed.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

ProjectResult<BranchName> BranchName::parse(std::string text) {
  constexpr std::string_view field = "branch";
  auto fail = [&](std::string_view m) -> ProjectResult<BranchName> {
    return support::Err{ProjectError::invalid(field, m)};
  };
  FG_CHECK(bounded_opaque(field, text, 1, 255));
  std::string_view t = text;
  if (t.front() == '-') return fail("must not start with a hyphen");
  if (t == "@" || t.find("@{") != t.npos || t.find("..") != t.npos || t.find("//") != t.npos) {
    return fail("must not be '@' or contain '@{', '..' or '//'");
  }
  const auto len = static_cast<int32_t>(t.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(t.data()), i, len, c);
    if (c < 0) continue;
    // The range test comes before the narrowing to char: U+013A would otherwise shrink to 0x3A and
    // be refused as ':'.
    if (is_unicode_white_space(static_cast<char32_t>(c)) ||
        (c < 0x80 && std::string_view("~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos)) {
      return fail("must not contain spaces or any of ~ ^ : ? * [ \\");
    }
  }
  if (t.front() == '/' || t.back() == '/' || t.back() == '.') {
    return fail("must not start or end with '/' or end with '.'");
  }
  size_t start = 0;
  while (true) {
    size_t end = t.find('/', start);
    std::string_view part = t.substr(start, end == t.npos ? t.npos : end - start);
    if (part.starts_with('.') || part.ends_with(".lock")) return fail("no part may start with '.' or end with '.lock'");
    // Must come before the step: npos + 1 is 0, which would start the walk again.
    if (end == t.npos) break;
    start = end + 1;
  }
  return BranchName(std::move(text));
}

}  // namespace ferngrove::project
