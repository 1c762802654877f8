/*
 * Parses ignore files in git's syntax and decides whether a path is ignored. IgnoreFile::parse
 * turns each line into a glob with flags, and IgnoreFile::match tries them from last to first. A
 * pattern with a slash is compared with the whole relative path, one without just with the last
 * component. Both end in match_from, a recursive matcher whose abort results tell an outer star
 * when further attempts are pointless.
 */
#include "ferngrove/project_native/ignore.hpp"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace ferngrove::project_native::ignore {
namespace {

// kNoMatch lets an enclosing star try a longer stretch. kAbortAll ends the search, because the
// text ran out or the pattern is malformed. kAbortToStarStar means a single star was stopped
// within its folder, so just an enclosing "**" may go on.
enum Outcome { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool class_matches(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// Both strings are NUL-terminated views (pattern and text end at '\0'); the
// abort outcomes keep the backtracking of "*" linear in practice.
Outcome match_from(const char* p, const char* text, const char* pattern_start) {
  for (; *p != '\0'; ++text, ++p) {
    char p_ch = *p;
    char t_ch = *text;
    // With the text used up, a star that takes more characters would leave even less, so the whole
    // search stops. A star itself may still match nothing.
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        // The escaped character is compared literally. For a backslash at the very end this is the
        // terminator, which differs from any remaining text, so the loop does not step past the
        // pattern.
        p_ch = *++p;
        if (t_ch != p_ch) return kNoMatch;
        continue;
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash = false;
        if (*++p == '*') {
          const char* prev = p - 2;
          while (*++p == '*') {
          }
          bool at_start = prev < pattern_start || *prev == '/';
          bool at_end = *p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/');
          if (at_start && at_end) {
            // "**/" also matches no folder at all.
            if (p[0] == '/' && match_from(p + 1, text, pattern_start) == kMatch) return kMatch;
            match_slash = true;
          }
        }
        // A trailing star needs no search: "**" takes all that is left, a single star takes it
        // unless a slash remains.
        if (*p == '\0') {
          if (!match_slash && std::strchr(text, '/')) return kNoMatch;
          return kMatch;
        }
        // A single star cannot cross a slash, so it must end at the nearest one and no other
        // stretch needs trying.
        if (!match_slash && *p == '/') {
          const char* slash = std::strchr(text, '/');
          if (!slash) return kNoMatch;
          text = slash;
          break;  // the loop step matches the two slashes
        }
        for (;;) {
          if (t_ch == '\0') break;
          // When a plain character follows the star, the search jumps to its next occurrence
          // instead of recursing at each position: "*.c" on "main.c" recurses once, at the dot.
          if (!is_glob_special(*p)) {
            char want = *p;
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
              if (t_ch == want) break;
              ++text;
            }
            if (t_ch != want) return match_slash ? kAbortAll : kAbortToStarStar;
          }
          Outcome m = match_from(p, text, pattern_start);
          // A match or an abort goes straight up, except that "**" treats a single star's failure
          // within a folder as a reason to try further on.
          if (m != kNoMatch) {
            if (!match_slash || m != kAbortToStarStar) return m;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        // The possible low end of a range. It becomes 0 after a range or a named class, so in
        // "[a-c-e]" the second dash is an ordinary character.
        char prev_ch = 0;
        bool matched = false;
        auto uc = [](char c) { return static_cast<unsigned char>(c); };
        // The body runs before the closing bracket is looked for, so a bracket in first place is a
        // member: "[]a]" matches "]" or "a".
        do {
          if (!p_ch) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            // A dash is a range just between two members; first or last in the set, it stands for
            // itself.
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kAbortAll;
            }
            // Compared as unsigned bytes, so values from 0x80 up sort after ASCII whether or not
            // char is signed.
            if (uc(t_ch) <= uc(p_ch) && uc(t_ch) >= uc(prev_ch)) matched = true;
            p_ch = 0;
          } else if (p_ch == '[' && p[1] == ':') {
            const char* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') ++p;
            if (!p_ch) return kAbortAll;
            // The length leaves out the closing colon: in "[[:digit:]]" p stands 6 past s, giving
            // 5 for "digit". A bare "[:]" gives -1.
            std::ptrdiff_t len = p - s - 1;
            if (len < 0 || p[-1] != ':') {
              // No ":]": an ordinary "[" in the set.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              // Inside do-while this jumps to the condition, so prev_ch is still updated and p
              // still advances.
              continue;
            }
            std::string_view name(s, static_cast<size_t>(len));
            static constexpr std::string_view kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                            "lower", "print", "punct", "space", "upper", "xdigit"};
            bool known = false;
            for (auto k : kClasses) known = known || k == name;
            if (!known) return kAbortAll;
            if (class_matches(name, uc(t_ch))) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        // Equal flags mean a plain set missed or a negated set hit. A slash is refused even by
        // "[!a]", so sets stay within one folder.
        if (matched == negated || t_ch == '/') return kNoMatch;
        continue;
      }
    }
  }
  return *text ? kNoMatch : kMatch;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) {
  // The matcher walks NUL-terminated strings; an embedded NUL cannot occur in
  // a file name and ends an ignore line's pattern as git's reader does.
  std::string p(pattern), t(text);
  return match_from(p.c_str(), t.c_str(), p.c_str()) == kMatch;
}

namespace {

// A pattern with a slash, matched against the path below the ignore file's
// folder the way git does: the literal start of the pattern is compared
// as it is and only the rest goes to wildmatch, so a "**" right after that
// start counts as a leading one ("a**/b" spans folders like "a/**/b").
bool match_pathname(std::string_view glob, std::string_view path) {
  size_t literal = glob.find_first_of("*?[\\");
  if (literal == std::string_view::npos) return glob == path;
  if (path.substr(0, literal) != glob.substr(0, literal)) return false;
  return wildmatch(glob.substr(literal), path.substr(literal));
}

}  // namespace

// A later line overrides an earlier one, so patterns are stored in file order.
IgnoreFile IgnoreFile::parse(std::string_view text) {
  IgnoreFile out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Trailing spaces go unless the last one is escaped with a backslash.
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
      size_t backslashes = 0;
      for (size_t i = end - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
      if (backslashes % 2 == 1) break;
      --end;
    }
    line = line.substr(0, end);
    Pattern pat;
    if (!line.empty() && line[0] == '!') {
      pat.negated = true;
      line.remove_prefix(1);
    }
    // The trailing slash goes before the search for other slashes, so "build/" matches at any
    // depth while "/build" and "a/build" are tied to the ignore file's folder.
    if (!line.empty() && line.back() == '/') {
      pat.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (line.find('/') != std::string_view::npos) pat.anchored = true;
    if (line[0] == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    pat.glob = std::string(line);
    out.patterns_.push_back(std::move(pat));
  }
  return out;
}

// The last matching pattern decides: after "*.log" and "!keep.log", keep.log gives Include. A
// folder pattern does not cover its contents, so "build/" gives None for "build/x" and the folder
// itself has to be asked about.
Verdict IgnoreFile::match(std::string_view relative, bool is_dir) const {
  size_t slash = relative.rfind('/');
  std::string_view base = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    bool hit = it->anchored ? match_pathname(it->glob, relative) : wildmatch(it->glob, base);
    if (hit) return it->negated ? Verdict::Include : Verdict::Ignore;
  }
  return Verdict::None;
}

}  // namespace ferngrove::project_native::ignore
