// The basic URL parser's state machine (without state overrides, which only
// the setters need) and the serialisation.
#include <algorithm>

#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/utf8.hpp"
#include "url_internal.hpp"

namespace ferngrove::support::url {

namespace {

// Lies above 0x10FFFF, the largest value utf8::decode can return, so no character of the input can
// be mistaken for its end.
constexpr char32_t kEof = 0xFFFFFFFF;

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

using ascii::iequals;
constexpr char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// A dot written as %2e or %2E counts as a dot here and in double_dot(), so "%2E%2e" climbs a level
// just as ".." does.
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Accepts the "C|" spelling as well; path() turns the bar into a colon when such a segment comes
// first in a file URL.
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii::is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

// The pair must end the input or be followed by a delimiter: "C|" and "C:/x" match, "C:x" does
// not. std::min keeps the subtraction from wrapping when p is past the end.
bool starts_with_drive_letter(const std::u32string& in, size_t p) {
  if (in.size() - std::min(p, in.size()) < 2) return false;
  if (!ascii::is_alpha(in[p]) || (in[p + 1] != ':' && in[p + 1] != '|')) return false;
  if (in.size() - p == 2) return true;
  char32_t c = in[p + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

void append_utf8(std::string& out, const std::u32string& s) {
  for (char32_t c : s) utf8::append(out, c);
}

}  // namespace

// Feeds the cleaned code points one at a time to the handler of the current state, which fills
// url_ and picks the next state. run() resets only p_ and moves url_ out at the end, so an object
// serves for a single run.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go
    // everywhere. Invalid UTF-8 reads as U+FFFD, as a JS string would hold.
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    std::string_view s = input.substr(b, e - b);
    size_t i = 0;
    while (i < s.size()) {
      char32_t c = utf8::decode(s, i);
      if (c != '\t' && c != '\n' && c != '\r') in_ += c;
    }
  }

  Result<Url> run() {
    // Each step sees the code point at p_ (or EOF); a step may move p_ back
    // so that the next state reads the same code point again.
    for (p_ = 0;; ++p_) {
      FG_CHECK(step(p_ < in_.size() ? in_[p_] : kEof));
      if (p_ == in_.size()) break;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
  };
  using Step = Status<>;

  // Not owned, and null without a base; it must outlive run(). The relative states dereference it
  // unchecked, since no_scheme() and scheme() test it before leading there.
  const Url* base_;
  std::u32string in_;
  Url url_;
  // Follows url_.scheme_; change the scheme through set_scheme() so that the two stay in step.
  bool special_ = false;
  State state_ = State::SchemeStart;
  size_t p_ = 0;
  // Text gathered by the current state, shared by all of them. A state normally empties it before
  // handing over; scheme_start() leaves the first letter for scheme(), and file_host() leaves a
  // drive letter for path().
  std::u32string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;

  Step step(char32_t c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::NoScheme: return no_scheme(c);
      case State::SpecialRelativeOrAuthority: return special_relative_or_authority(c);
      case State::PathOrAuthority: return path_or_authority(c);
      case State::Relative: return relative(c);
      case State::RelativeSlash: return relative_slash(c);
      case State::SpecialAuthoritySlashes: return special_authority_slashes(c);
      case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: return file(c);
      case State::FileSlash: return file_slash(c);
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment: return fragment(c);
    }
    return ok_unit;
  }

  // Reads the current code point again in the given state.
  Step again(State next) {
    state_ = next;
    --p_;  // wraps at 0; the loop's ++p_ brings it back
    return ok_unit;
  }
  Step go(State next) {
    state_ = next;
    return ok_unit;
  }

  bool remaining_starts_with(char32_t c) const { return p_ + 1 < in_.size() && in_[p_ + 1] == c; }
  // A backslash ends a part only under a special scheme; elsewhere it is ordinary text. The answer
  // therefore depends on set_scheme() having run.
  bool is_delimiter(char32_t c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\'); }
  bool is_slash(char32_t c) const { return c == '/' || (special_ && c == '\\'); }

  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = special_scheme(url_.scheme_);
  }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  void set_empty_host() {
    url_.host_kind_ = HostKind::Empty;
    url_.host_.clear();
  }

  Step set_host_from_buffer() {
    std::string text;
    append_utf8(text, buffer_);
    buffer_.clear();
    FG_TRY(Host host, detail::parse_host_utf8(text, !special_));
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.serialized);
    return ok_unit;
  }

  Step start_query() {
    url_.query_ = "";
    return go(State::Query);
  }
  Step start_fragment() {
    url_.fragment_ = "";
    return go(State::Fragment);
  }

  Step scheme_start(char32_t c) {
    if (!ascii::is_alpha(c)) return again(State::NoScheme);
    buffer_ += lower(c);
    return go(State::Scheme);
  }

  Step scheme(char32_t c) {
    if (ascii::is_alpha(c) || ascii::is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += lower(c);
      return ok_unit;
    }
    // Anything but ':' here, the end of input included, means the text read so far was no scheme,
    // as in "foo/bar".
    if (c != ':') {
      buffer_.clear();
      // The largest size_t, which the loop's ++p_ wraps to 0.
      p_ = static_cast<size_t>(-1);  // start over from the first code point
      return go(State::NoScheme);
    }
    std::string name;
    append_utf8(name, buffer_);
    buffer_.clear();
    set_scheme(std::move(name));
    if (url_.scheme_ == "file") return go(State::File);
    if (special_ && base_ && base_->scheme_ == url_.scheme_) return go(State::SpecialRelativeOrAuthority);
    if (special_) return go(State::SpecialAuthoritySlashes);
    if (remaining_starts_with('/')) {
      ++p_;
      return go(State::PathOrAuthority);
    }
    url_.opaque_path_ = true;
    return go(State::OpaquePath);
  }

  Step no_scheme(char32_t c) {
    if (!base_) return err("relative URL without a base");
    // An opaque path has no segments to resolve against, so such a base accepts a reference only
    // if it starts with '#'; everything but the fragment then comes from the base.
    if (base_->opaque_path_ && c != '#') return err("relative URL with a cannot-be-a-base base");
    if (base_->opaque_path_) {
      set_scheme(base_->scheme_);
      url_.opaque_path_ = true;
      url_.opaque_ = base_->opaque_;
      url_.query_ = base_->query_;
      return start_fragment();
    }
    return again(base_->scheme_ == "file" ? State::File : State::Relative);
  }

  Step special_relative_or_authority(char32_t c) {
    if (c == '/' && remaining_starts_with('/')) {
      ++p_;
      return go(State::SpecialAuthorityIgnoreSlashes);
    }
    return again(State::Relative);
  }

  Step path_or_authority(char32_t c) { return c == '/' ? go(State::Authority) : again(State::Path); }

  // Resolves against the base path by dropping its last segment: "d" against "/a/b/c" gives
  // "/a/b/d". An empty reference keeps the base's path and query but not its fragment.
  Step relative(char32_t c) {
    set_scheme(base_->scheme_);
    if (is_slash(c)) return go(State::RelativeSlash);
    copy_authority_from_base();
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') return start_query();
    if (c == '#') return start_fragment();
    if (c != kEof) {
      url_.query_.reset();
      shorten_path();
      return again(State::Path);
    }
    return ok_unit;
  }

  Step relative_slash(char32_t c) {
    if (special_ && (c == '/' || c == '\\')) return go(State::SpecialAuthorityIgnoreSlashes);
    if (c == '/') return go(State::Authority);
    copy_authority_from_base();
    return again(State::Path);
  }

  Step special_authority_slashes(char32_t c) {
    if (c == '/' && remaining_starts_with('/')) {
      ++p_;
      return go(State::SpecialAuthorityIgnoreSlashes);
    }
    return again(State::SpecialAuthorityIgnoreSlashes);
  }

  Step special_authority_ignore_slashes(char32_t c) {
    if (c != '/' && c != '\\') return again(State::Authority);
    return ok_unit;
  }

  // Collects "user:password@" up to the last '@' before the host ends.
  Step authority(char32_t c) {
    if (c == '@') {
      // An '@' seen earlier turned out to belong to the credentials and goes back in encoded form.
      // For "a@b@h" the first '@' stores "a", and the second stores "%40b" after it.
      if (at_sign_seen_) buffer_ = U"%40" + buffer_;
      at_sign_seen_ = true;
      for (char32_t cp : buffer_) {
        // Only the first ':' separates user from password; later ones are password text. The flag
        // is a member so that it holds across several '@' signs.
        if (cp == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        detail::percent_encode(password_token_seen_ ? url_.password_ : url_.username_, cp,
                               detail::EncodeSet::Userinfo);
      }
      buffer_.clear();
      return ok_unit;
    }
    if (is_delimiter(c)) {
      if (at_sign_seen_ && buffer_.empty()) return err("empty host");
      p_ -= buffer_.size() + 1;  // the host is read again from its start
      buffer_.clear();
      return go(State::Host);
    }
    buffer_ += c;
    return ok_unit;
  }

  Step host(char32_t c) {
    // A colon inside brackets belongs to an IPv6 address such as "[::1]" and does not start a
    // port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return err("empty host");
      FG_CHECK(set_host_from_buffer());
      return go(State::Port);
    }
    if (is_delimiter(c)) {
      if (special_ && buffer_.empty()) return err("empty host");
      FG_CHECK(set_host_from_buffer());
      return again(State::PathStart);
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += c;
    return ok_unit;
  }

  Step port(char32_t c) {
    if (ascii::is_digit(c)) {
      buffer_ += c;
      return ok_unit;
    }
    if (!is_delimiter(c)) return err("invalid port number");
    if (!buffer_.empty()) {
      uint32_t port = 0;
      for (char32_t d : buffer_) {
        port = port * 10 + static_cast<uint32_t>(d - '0');
        // Checked after each digit, so the value never exceeds 65535 * 10 + 9 = 655359 and cannot
        // overflow however many digits follow.
        if (port > 65535) return err("invalid port number");
      }
      auto def = Url::default_port(url_.scheme_);
      if (def && *def == port)
        url_.port_.reset();
      else
        url_.port_ = static_cast<uint16_t>(port);
      buffer_.clear();
    }
    return again(State::PathStart);
  }

  Step file(char32_t c) {
    set_scheme("file");
    set_empty_host();
    if (c == '/' || c == '\\') return go(State::FileSlash);
    if (!base_ || base_->scheme_ != "file") return again(State::Path);
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') return start_query();
    if (c == '#') return start_fragment();
    if (c != kEof) {
      url_.query_.reset();
      if (!starts_with_drive_letter(in_, p_))
        shorten_path();
      else
        url_.path_.clear();
      return again(State::Path);
    }
    return ok_unit;
  }

  Step file_slash(char32_t c) {
    if (c == '/' || c == '\\') return go(State::FileHost);
    if (base_ && base_->scheme_ == "file") {
      url_.host_kind_ = base_->host_kind_;
      url_.host_ = base_->host_;
      if (!starts_with_drive_letter(in_, p_) && !base_->path_.empty() && normalized_drive_letter(base_->path_[0]))
        url_.path_.push_back(base_->path_[0]);
    }
    return again(State::Path);
  }

  Step file_host(char32_t c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += c;
      return ok_unit;
    }
    std::string text;
    append_utf8(text, buffer_);
    if (windows_drive_letter(text)) return again(State::Path);  // the buffer is the first segment
    if (buffer_.empty()) {
      set_empty_host();
      return again(State::PathStart);
    }
    FG_CHECK(set_host_from_buffer());
    if (url_.host_ == "localhost") set_empty_host();
    return again(State::PathStart);
  }

  Step path_start(char32_t c) {
    if (special_) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --p_;
      return ok_unit;
    }
    if (c == '?') return start_query();
    if (c == '#') return start_fragment();
    if (c != kEof) {
      state_ = State::Path;
      if (c != '/') --p_;
    }
    return ok_unit;
  }

  Step path(char32_t c) {
    if (!is_delimiter(c)) {
      // Percent-encoded as it is read; the buffer holds ASCII only.
      std::string enc;
      detail::percent_encode(enc, c, detail::EncodeSet::Path);
      for (char ch : enc) buffer_ += static_cast<unsigned char>(ch);
      return ok_unit;
    }
    std::string seg;
    append_utf8(seg, buffer_);
    buffer_.clear();
    if (double_dot(seg)) {
      shorten_path();
      // A dot segment that ends the path leaves a trailing slash: "/a/b/.." becomes the segments
      // "a" and "", that is "/a/". If a slash follows, the next segment supplies that entry
      // itself.
      if (!is_slash(c)) url_.path_.emplace_back();
    } else if (single_dot(seg)) {
      if (!is_slash(c)) url_.path_.emplace_back();
    } else {
      // Only the first segment can be a drive; "C|" becomes "C:", the form shorten_path() and
      // file_slash() recognise.
      if (url_.scheme_ == "file" && url_.path_.empty() && windows_drive_letter(seg)) seg[1] = ':';
      url_.path_.push_back(std::move(seg));
    }
    if (c == '?') return start_query();
    if (c == '#') return start_fragment();
    return ok_unit;
  }

  Step opaque_path(char32_t c) {
    if (c == '?') return start_query();
    if (c == '#') return start_fragment();
    if (c != kEof) detail::percent_encode(url_.opaque_, c, detail::EncodeSet::C0Control);
    return ok_unit;
  }

  Step query(char32_t c) {
    if (c != '#' && c != kEof) {
      buffer_ += c;
      return ok_unit;
    }
    auto set = special_ ? detail::EncodeSet::SpecialQuery : detail::EncodeSet::Query;
    for (char32_t cp : buffer_) detail::percent_encode(*url_.query_, cp, set);
    buffer_.clear();
    if (c == '#') return start_fragment();
    return ok_unit;
  }

  Step fragment(char32_t c) {
    if (c != kEof) detail::percent_encode(*url_.fragment_, c, detail::EncodeSet::Fragment);
    return ok_unit;
  }
};

bool Url::is_special() const { return special_scheme(scheme_); }

std::optional<uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::host_with_port() const {
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

// Each segment brings its own leading slash, so "a" and "" give "/a/", and no segments give an
// empty string.
std::string Url::pathname() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& seg : path_) {
    out += '/';
    out += seg;
  }
  return out;
}

// Unlike href(), gives an empty string for a query that is present but empty; hash() treats the
// fragment likewise.
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : ""; }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : ""; }

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_kind_ != HostKind::None) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host_with_port();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";  // keeps "//x" in the path from reading as an authority
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(pathname());
    if (inner.ok() && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
    return scheme_ + "://" + host_with_port();
  return "null";
}

Result<Url> parse(std::string_view input) { return Parser(input, nullptr).run(); }
// The parser keeps only a pointer to base, which is enough because it is gone when the call
// returns.
Result<Url> parse(std::string_view input, const Url& base) { return Parser(input, &base).run(); }

}  // namespace ferngrove::support::url
