/*
 * Lists, searches, reads and outlines the files of a contained repository within fixed limits.
 * Listing and searching turn scope and cursor into walk bounds and hand walk_files() a callback
 * that returns false to stop. Searching, reading and outlining go through OpenFile, and check its
 * state, file type and real location before they take any bytes. A list, search or read that stops
 * early returns a cursor holding the whole resume position, so nothing is kept between calls.
 */
#include "ferngrove/project_native/file_reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "ferngrove/arch/parser.hpp"
#include "ferngrove/project_native/fs_ops.hpp"
#include "ferngrove/project_native/walk.hpp"
#include "ferngrove/support/fd.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project_native {
namespace fs = std::filesystem;
using project::RelativeProjectPath;

namespace {

// An open regular file. Opened without following a final link and without
// blocking, then checked on the descriptor itself: a link or FIFO swapped in
// after the path was resolved is refused instead of followed or waited on.
class OpenFile {
 public:
  explicit OpenFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    if (!fd_.valid()) {
      error_ = errno;
      return;
    }
    if (::fstat(fd_.get(), &st_) != 0) error_ = errno;
  }

  bool ok() const { return fd_.valid() && error_ == 0; }
  // Where the descriptor really points. A folder on the way that was swapped
  // for a link after the walk or the resolution saw it would lead outside
  // the root; O_NOFOLLOW guards only the last component.
  bool inside(const fs::path& root) const {
    if (!fd_.valid()) return false;
    char buf[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink() cuts a long target without notice and adds no terminator, so a completely filled
    // buffer counts as outside.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
    std::string_view real(buf, static_cast<size_t>(n));
    const std::string& r = root.native();
    // With root "/srv/app", "/srv/app/x" passes and "/srv/app2/x" does not. The size test comes
    // first because it keeps the index into real in range; it also refuses the root itself.
    return real.size() > r.size() && real.compare(0, r.size(), r) == 0 && (r == "/" || real[r.size()] == '/');
  }
  int error() const { return error_; }
  bool regular() const { return ok() && S_ISREG(st_.st_mode); }
  uint64_t size() const { return static_cast<uint64_t>(st_.st_size); }

  // The whole file; false on a read error.
  bool read_all(std::string& out) {
    out.clear();
    // The size from fstat is only a first guess; the loop reads until the end, whatever the length
    // has become.
    out.reserve(size());
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

  // The whole file, read straight into `room` (grown when too small, never
  // shrunk, so one buffer serves a whole walk); false on a read error. A
  // file that grew after fstat is read on in steps.
  std::optional<std::string_view> read_into(std::string& room) {
    size_t used = 0;
    for (;;) {
      // An empty buffer and a 10000-byte file give 14096 bytes: the first read can take the whole
      // file, and the 4096 left over let the next read see the end without growing again. The
      // returned view points into room and ends with its next change.
      if (room.size() < used + 4096) room.resize(std::max<size_t>(room.size() * 2, used + size() + 4096));
      ssize_t n = ::read(fd_.get(), room.data() + used, room.size() - used);
      if (n == 0) return std::string_view(room.data(), used);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return std::nullopt;
      }
      used += static_cast<size_t>(n);
    }
  }

 private:
  support::UniqueFd fd_;
  int error_ = 0;
  struct stat st_ {};
};

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

// The code points with Unicode's White_Space property, listed here so that trimming does not
// depend on the locale.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character, since
    // decode() has to start there.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    char32_t c = support::utf8::decode(s, i);
    if (!is_white_space(c)) break;
    s = s.substr(0, start);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty()) {
    size_t i = 0;
    char32_t c = support::utf8::decode(s, i);
    if (!is_white_space(c)) break;
    s.remove_prefix(i);
  }
  return s;
}

struct SearchCursor {
  uint64_t line = 0;
  std::string path;
};

std::optional<SearchCursor> parse_search_cursor(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view number = text.substr(0, colon);
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  SearchCursor out;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), out.line);
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  out.path = std::string(text.substr(colon + 1));
  if (!project::validate_relative_path(out.path).ok()) return std::nullopt;
  return out;
}

// Lines end at "\n"; a "\r" right before it belongs to the ending.
std::string_view line_body(std::string_view text, size_t start, size_t end) {
  std::string_view line = text.substr(start, end - start);
  // An end before the text's end means that a "\n" was found there. A last line without one keeps
  // its "\r".
  if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

enum class Scan { Continue, PageFull };

// Appends the matches of one file after `resume_line`; PageFull when a match
// beyond the page was met (the cursor is then set).
Scan scan_text(std::string_view text, const std::string& path, std::string_view query, uint64_t resume_line,
               uint32_t limit, project::SearchResultPage& page) {
  std::optional<RelativeProjectPath> parsed;  // once, at the file's first match
  size_t pos = 0;
  uint64_t line = 1;
  // Skip the lines already returned.
  while (line <= resume_line && pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    // The file now has no more lines than were already returned, so nothing is left to search.
    if (!nl) return Scan::Continue;
    pos = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    ++line;
  }
  while (pos < text.size()) {
    // Searches the whole rest at once instead of line by line; line numbers and borders are worked
    // out only around a hit.
    const void* hit = ::memmem(text.data() + pos, text.size() - pos, query.data(), query.size());
    if (!hit) return Scan::Continue;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    line += static_cast<uint64_t>(std::count(text.data() + pos, text.data() + at, '\n'));
    size_t start = at;
    while (start > 0 && text[start - 1] != '\n') --start;
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    // A query ending in "\r" may match across the line ending; it is not
    // part of the line.
    std::string_view body = line_body(text, start, end);
    // A hit that runs past the line's body is not reported. Any later hit on that line would end
    // further on still, so moving to the next line loses nothing.
    if (at + query.size() <= start + body.size()) {
      // Checked only when another match is in hand, so a page that holds exactly the last matches
      // is not marked truncated. The cursor names the last match returned, and back() needs a
      // limit of at least 1.
      if (page.matches.size() >= limit) {
        const auto& last = page.matches.back();
        page.truncated = true;
        page.next_cursor = std::to_string(last.line) + ":" + last.path.str();
        return Scan::PageFull;
      }
      auto [cut, truncated] = truncate_utf8(trim_end(body), kMatchTextBytes);
      if (!parsed) parsed = RelativeProjectPath::parse(path).value();
      page.matches.push_back({*parsed, line, std::move(cut), truncated});
    }
    if (!nl) return Scan::Continue;
    // Continues on the next line, so several hits on one line give one entry. That is why a line
    // number is enough to resume from.
    pos = end + 1;
    ++line;
  }
  return Scan::Continue;
}

// Bytes of the JSON string form of `text`, quotes included.
size_t json_string_size(std::string_view text) {
  size_t n = 2;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (c < 0x20) n += 6;
    else n += 1;
  }
  return n;
}

// Whether `tail` is the start of a well-formed UTF-8 sequence that ends
// before its last byte would.
bool incomplete_sequence(std::string_view tail) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(tail[i]); };
  unsigned char lead = b(0);
  // The first byte gives the full length. 0 marks a byte that cannot start a sequence, and a tail
  // that already has the full length is broken rather than cut.
  size_t need = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (need == 0 || tail.size() >= need) return false;
  for (size_t i = 1; i < tail.size(); ++i) {
    unsigned char lo = 0x80, hi = 0xBF;
    // After some first bytes the second has a narrower range, which excludes overlong forms,
    // surrogates and values above U+10FFFF. E2 82 is a cut character, while E0 80 can never become
    // one.
    if (i == 1) {
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (b(i) < lo || b(i) > hi) return false;
  }
  return true;
}

std::string regular_file_message(const RelativeProjectPath& p) { return p.str() + " is not a regular file"; }

}  // namespace

NativeResult<std::optional<std::string>> normalize_under(const ContainedRoot& root,
                                                         const std::optional<RelativeProjectPath>& under) {
  // None stands for the whole repository, both for a missing folder and for the root.
  if (!under || under->is_root()) return std::optional<std::string>();
  if (has_invisible_component(under->str())) {
    return support::Err{NativeError::denied("files.list", ".git is not listable")};
  }
  FG_TRY(fs::path resolved, root.resolve_existing(*under));
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return support::Err{NativeError::io_errno("stat directory")};
  if (!S_ISDIR(st.st_mode)) {
    return support::Err{NativeError::invalid("under", under->str() + " is not a directory")};
  }
  // Returns the path as requested, not the resolved one, because the walk compares its bound with
  // paths relative to the root.
  return std::optional<std::string>(under->str());
}

NativeResult<project::PagedPaths> list_files(const ContainedRoot& root, const project::ListFilesRequest& request) {
  FG_TRY(std::optional<std::string> scope, normalize_under(root, request.under));
  walk::WalkBounds bounds;
  bounds.after = request.cursor;
  bounds.under = scope;
  project::PagedPaths page;
  walk::walk_files(root.root(), bounds, [&](const std::string& rel) {
    auto path = RelativeProjectPath::parse(rel);
    // Names that the path type refuses are passed over, and the walk goes on.
    if (!path.ok()) return true;
    // The page closes when one path too many arrives: with limit 2 and files a, b and c, the call
    // for c sets the cursor to "b". With only a and b the page is complete and has no cursor.
    if (page.paths.size() >= request.limit) {
      page.truncated = true;
      page.next_cursor = page.paths.back().str();
      return false;
    }
    page.paths.push_back(std::move(path).value());
    return true;
  });
  return page;
}

NativeResult<project::SearchResultPage> search_files(const ContainedRoot& root,
                                                     const project::SearchFilesRequest& request) {
  FG_TRY(std::optional<std::string> scope, normalize_under(root, request.under));
  std::optional<SearchCursor> cursor;
  if (request.cursor) {
    cursor = parse_search_cursor(*request.cursor);
    if (!cursor) {
      return support::Err{
          NativeError::invalid("search.cursor", "cursor is not a value previously returned by this project")};
    }
  }
  walk::WalkBounds bounds;
  if (cursor) {
    bounds.after = cursor->path;
    // The cursor's file is visited again because it may hold matches after the line already
    // returned.
    bounds.after_inclusive = true;
  }
  bounds.under = scope;
  project::SearchResultPage page;
  uint64_t total = 0;
  // One buffer for all files of the walk; each view into it is used up before the next file
  // overwrites it.
  std::string data;
  walk::walk_files(root.root(), bounds, [&](const std::string& rel) {
    if (!project::validate_relative_path(rel).ok()) return true;
    // Only the cursor's own file starts part way; later files are searched from their first line.
    uint64_t resume = cursor && rel == cursor->path ? cursor->line : 0;
    OpenFile file(root.root() / rel);
    // A link (the walk yields links; the open does not follow them) or a
    // socket is not a file of the tree, so it is not counted; one that
    // could not be opened (no permission, gone since the walk) is.
    if (!file.ok()) {
      if (file.error() != ELOOP) ++page.skipped.unreadable;
      return true;
    }
    if (!file.regular() || !file.inside(root.root())) return true;
    if (file.size() > kSearchFileCeiling) {
      ++page.skipped.too_large;
      return true;
    }
    // Adds up to the maximum instead of wrapping, so an overflow cannot slip under the budget.
    // Files later found to be binary or not UTF-8 count as well.
    total = total > UINT64_MAX - file.size() ? UINT64_MAX : total + file.size();
    if (total > kSearchCallBudget) {
      page.truncated = true;
      page.next_cursor = "0:" + rel;
      return false;
    }
    auto text = file.read_into(data);
    if (!text) {
      ++page.skipped.unreadable;
      return true;
    }
    std::string_view probe = text->substr(0, kBinaryProbeBytes);
    // Only the first bytes are probed. A NUL further on is valid UTF-8, so such a file is still
    // searched.
    if (probe.find('\0') != std::string_view::npos) {
      ++page.skipped.binary;
      return true;
    }
    if (!support::utf8::valid(*text)) {
      ++page.skipped.not_utf8;
      return true;
    }
    return scan_text(*text, rel, request.query, resume, request.limit, page) == Scan::Continue;
  });
  return page;
}

std::pair<std::string, uint64_t> fit_wire_budget(std::string text, uint64_t position) {
  while (!text.empty() && json_string_size(text) >= kWireBudget) {
    size_t len = text.size();
    // Each round drops about a quarter, and at least one byte so that short texts also shrink. A
    // 1000-byte ASCII text over the budget keeps 750, and position falls by the same 250, so it
    // still marks the end of what was kept.
    size_t cut = std::max<size_t>(len / 4, 1);
    size_t keep = support::utf8::truncate(text, len - cut).size();
    position -= len - keep;
    text.resize(keep);
  }
  return {std::move(text), position};
}

NativeResult<project::ReadFileResult> read_file(const ContainedRoot& root, const project::ReadFileRequest& request) {
  const RelativeProjectPath& path = request.path;
  if (has_invisible_component(path.str())) {
    return support::Err{NativeError::denied("files.read", ".git is not readable")};
  }
  FG_TRY(fs::path resolved, root.resolve_existing(path));
  OpenFile file(resolved);
  if (!file.ok()) {
    // The path was already resolved, so a link met here took the file's place afterwards; it is
    // reported like any other non-regular file.
    if (file.error() == ELOOP) return support::Err{NativeError::invalid("read.path", regular_file_message(path))};
    return support::Err{NativeError::io("stat file", errno_code(file.error()))};
  }
  if (!file.regular()) return support::Err{NativeError::invalid("read.path", regular_file_message(path))};
  if (!file.inside(root.root())) {
    return support::Err{NativeError::containment("path resolves outside the project root")};
  }
  if (file.size() > kReadFileCeiling) {
    return support::Err{NativeError::invalid("read.path", "file exceeds the 67108864-byte readable ceiling")};
  }
  std::string data;
  if (!file.read_all(data)) return support::Err{NativeError::io("read file", errno_code(file.error()))};
  // The digest covers the whole file, not the window, so a caller can tell whether two windows
  // came from the same content.
  project::ReadFileResult result{path, "", project::ContentDigest::from_bytes(data), false, std::nullopt, data.size()};
  const uint64_t length = data.size();
  // An offset equal to the length is allowed and yields empty content that is not truncated.
  if (request.offset > length) {
    return support::Err{NativeError::invalid("read.offset", "offset is beyond the end of the file")};
  }
  uint64_t end = std::min<uint64_t>(length, request.offset + std::min<uint64_t>(request.max_bytes, kReadWindowBytes));
  // An offset inside a character moves forward to the next one: at offset 1 of a file that begins
  // with "é" (C3 A9), the window starts at 2.
  uint64_t start = request.offset;
  while (start < end && (static_cast<unsigned char>(data[start]) & 0xC0) == 0x80) ++start;
  std::string_view window = std::string_view(data).substr(start, end - start);
  size_t valid = support::utf8::valid_prefix(window);
  if (valid < window.size()) {
    // Only a character that the window's end cuts is forgiven.
    if (!incomplete_sequence(window.substr(valid))) {
      return support::Err{
          NativeError::invalid("read.path", "file is not valid UTF-8; binary reads are not supported in v1")};
    }
    // The cut character is left out and end moves back to its first byte, so the next window
    // starts with the whole character.
    window = window.substr(0, valid);
    end = start + valid;
  }
  auto [content, final_end] = fit_wire_budget(std::string(window), end);
  // Without this, the cursor would not advance and a caller would ask for the same window for
  // ever. For example, one byte at offset 0 of a file that begins with "é" leaves no whole
  // character, so final_end is 0.
  if (final_end < length && final_end <= request.offset) {
    return support::Err{NativeError::invalid("read.max_bytes", "window is too small to contain the next character")};
  }
  result.content = std::move(content);
  result.truncated = final_end < length;
  if (result.truncated) result.next_cursor = std::to_string(final_end);
  return result;
}

NativeResult<project::OutlineResult> outline_file(const ContainedRoot& root,
                                                  const project::OutlineFileRequest& request) {
  const RelativeProjectPath& path = request.path;
  if (has_invisible_component(path.str())) {
    return support::Err{NativeError::denied("files.outline", ".git is not readable")};
  }
  FG_TRY(fs::path resolved, root.resolve_existing(path));
  OpenFile file(resolved);
  if (!file.ok()) {
    if (file.error() == ELOOP) return support::Err{NativeError::invalid("outline.path", regular_file_message(path))};
    return support::Err{NativeError::io("stat file", errno_code(file.error()))};
  }
  if (!file.regular()) return support::Err{NativeError::invalid("outline.path", regular_file_message(path))};
  if (!file.inside(root.root())) {
    return support::Err{NativeError::containment("path resolves outside the project root")};
  }
  if (file.size() > kOutlineFileCeiling) {
    return support::Err{NativeError::invalid("outline.path", "file exceeds the outline size ceiling")};
  }
  std::string text;
  // The read is bounded even if the file grew after fstat.
  if (!file.read_all(text) || text.size() > kOutlineFileCeiling || !support::utf8::valid(text)) {
    return support::Err{NativeError::invalid("outline.path", "file is not valid UTF-8 source text")};
  }
  auto analysis = arch::parser::analyze_file(resolved, text, root.root());
  // No analysis means that the parser does not handle this kind of file, which is reported as
  // invalid input.
  if (!analysis) return support::Err{NativeError::invalid("outline.path", "no outline support for this file type")};
  std::vector<std::string_view> lines = arch::parser::split_lines(text);
  project::OutlineResult result{path, {}, analysis->exports.size() > kOutlineSymbols};
  size_t n = std::min(analysis->exports.size(), kOutlineSymbols);
  for (size_t i = 0; i < n; ++i) {
    const auto& sym = analysis->exports[i];
    size_t index = sym.line == 0 ? 0 : sym.line - 1;
    std::string signature;
    if (index < lines.size()) signature = truncate_utf8(trim(lines[index]), kSignatureBytes).first;
    result.symbols.push_back(
        {sym.name, std::string(arch::parser::to_string(sym.kind)), sym.line, sym.line, std::move(signature)});
  }
  return result;
}

}  // namespace ferngrove::project_native
