/*
 * Speaks the client side of IMAP over a Stream: it frames the server's answers, parses them and
 * turns the closing status into a result. The command methods build their text and hand it to
 * run(), which tags and writes it, then loops over read_response() and parse_response() until its
 * own tag comes back. Untagged data on the way goes to the command's callback; what that declines
 * is kept as a first line for take_unsolicited(). Reading shares buf_ and pos_, which fill() tops
 * up. read_greeting() takes exactly one response, so it belongs before the first command.
 */
#include "ferngrove/mail/imap.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "ferngrove/support/ascii.hpp"

namespace ferngrove::mail {

using support::Err;
using support::Unit;

// Io, Bad, No, Validate and TooLarge carry their own text into the sentence, the other kinds have
// fixed wording. A parse value outside the four cases leaves the inner switch and ends as
// "Unknown".
std::string ImapError::description() const {
  switch (kind) {
    case ImapErrorKind::Io: return text;
    case ImapErrorKind::Bad: return "Bad Response: " + text;
    case ImapErrorKind::No: return "No Response: " + text;
    case ImapErrorKind::ConnectionLost: return "Connection Lost";
    case ImapErrorKind::Parse:
      switch (parse) {
        case ParseKind::Invalid: return "Unable to parse status response";
        case ParseKind::Unexpected: return "Encountered unexpected parse response";
        case ParseKind::Authentication: return "Unable to parse authentication response";
        case ParseKind::DataNotUtf8: return "Unable to parse data as UTF-8 text";
      }
      break;
    case ImapErrorKind::Validate: return "Invalid character in input: " + text;
    case ImapErrorKind::Append: return "Could not append mail to mailbox";
    case ImapErrorKind::TooLarge: return "Response too large: " + text;
    case ImapErrorKind::Other: break;
  }
  return "Unknown";
}

namespace {

// A character as a quoted character literal, the way the error names it.
std::string char_literal(char c) {
  switch (c) {
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    default: return std::string("'") + c + "'";
  }
}

using support::ascii::iequals;
using support::ascii::is_digit;

std::optional<uint64_t> parse_u64(std::string_view s) {
  // The largest 19-digit number, 9999999999999999999, is below 2^64, so the sum cannot overflow.
  // Twenty digits are refused, even with leading zeros.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Reads one framed response (the literals already inline after their
// "{n}\r\n" markers, as on the wire).
class Parser {
 public:
  // Keeps only a view, so the raw answer must outlive the parser. Nothing is rolled back: a value
  // that fails to parse leaves i_ where it stopped, and the caller gives up the whole answer.
  explicit Parser(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size() || s_[i_] == '\r' || s_[i_] == '\n'; }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool consume(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool space() { return consume(' '); }

  // A token up to a space, a parenthesis or the end of the line; brackets
  // and angle brackets are kept whole so "BODY[HEADER.FIELDS (A B)]<0>" is one.
  std::string_view token() {
    size_t start = i_;
    int bracket = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      // The line end stops a token even inside an unclosed bracket, so a missing "]" cannot
      // swallow the lines that follow.
      if (c == '\r' || c == '\n') break;
      if (bracket == 0 && (c == ' ' || c == '(' || c == ')')) break;
      if (c == '[') ++bracket;
      if (c == ']' && bracket > 0) --bracket;
      ++i_;
    }
    return s_.substr(start, i_ - start);
  }

  std::optional<uint32_t> number() {
    size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    // No digits at all gives an empty string, which parse_u64 refuses. 4294967295 passes,
    // 4294967296 does not.
    auto v = parse_u64(s_.substr(start, i_ - start));
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*v);
  }

  // quoted / literal / NIL. Outer optional: parse failure; inner: NIL.
  std::optional<std::optional<std::string>> nstring() {
    if (peek() == '"') {
      ++i_;
      std::string out;
      while (i_ < s_.size()) {
        char c = s_[i_++];
        if (c == '"') return std::optional<std::string>(std::move(out));
        // The character after a backslash is taken as it is, so \" adds a quote instead of ending
        // the string. An escaped CR or LF still fails on the next check.
        if (c == '\\' && i_ < s_.size()) c = s_[i_++];
        if (c == '\r' || c == '\n') return std::nullopt;
        out.push_back(c);
      }
      return std::nullopt;
    }
    if (peek() == '{' || (peek() == '~' && i_ + 1 < s_.size() && s_[i_ + 1] == '{')) {
      if (peek() == '~') ++i_;
      ++i_;
      size_t start = i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      auto n = parse_u64(s_.substr(start, i_ - start));
      consume('+');
      if (!n || !consume('}') || !consume('\r') || !consume('\n')) return std::nullopt;
      // Compared by subtraction because i_ never passes the size, whereas i_ + *n could wrap for a
      // huge count. For "{5}\r\nhello" five bytes are left, so 5 is accepted and 6 would not be.
      if (*n > s_.size() - i_) return std::nullopt;
      std::string out(s_.substr(i_, static_cast<size_t>(*n)));
      i_ += static_cast<size_t>(*n);
      return std::optional<std::string>(std::move(out));
    }
    std::string_view t = token();
    if (iequals(t, "NIL")) return std::optional<std::string>();
    return std::nullopt;
  }

  // Steps over one value of any shape without storing it. Recursion follows the nesting the server
  // sends, so the depth limit keeps a long run of "(" from using up the stack.
  bool skip_value(int depth = 0) {
    if (depth > 64) return false;
    if (consume('(')) {
      for (bool first = true;; first = false) {
        if (consume(')')) return true;
        if (!first && !space()) return false;
        if (consume(')')) return true;
        if (!skip_value(depth + 1)) return false;
      }
    }
    if (peek() == '"' || peek() == '{' || peek() == '~') return nstring().has_value();
    // An empty token means no progress was made, for example at a stray ")"; reporting failure
    // keeps the list loop above from spinning.
    return !token().empty();
  }

  std::optional<std::vector<std::string>> flag_list() {
    if (!consume('(')) return std::nullopt;
    std::vector<std::string> out;
    for (;;) {
      if (consume(')')) return out;
      // An empty `out` doubles as the mark for the first flag, which needs no space before it. A
      // space before the closing parenthesis is accepted further down.
      if (!out.empty() && !space()) return std::nullopt;
      std::string_view t = token();
      if (t.empty()) {
        if (consume(')')) return out;
        return std::nullopt;
      }
      out.emplace_back(t);
    }
  }

  // "[code] text" of a status response.
  void resp_text(std::string& code, std::string& text) {
    // "[UIDVALIDITY 42] ok" gives the code "UIDVALIDITY 42" and the text "ok". Without a closing
    // bracket the code runs to the end of the line and the text stays empty.
    if (consume('[')) {
      size_t start = i_;
      while (i_ < s_.size() && s_[i_] != ']' && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
      code.assign(s_.substr(start, i_ - start));
      consume(']');
      space();
    }
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
    text.assign(s_.substr(start, i_ - start));
  }

  // Takes the name and value pairs in whatever order the server sends them. On failure the item
  // may be partly filled, and parse_response() then discards it with the rest of the answer.
  bool fetch_attributes(FetchItem& item) {
    if (!consume('(')) return false;
    for (bool first = true;; first = false) {
      if (consume(')')) return true;
      if (!first && !space()) return false;
      std::string_view key = token();
      if (key.empty() || !space()) return false;
      if (iequals(key, "UID")) {
        auto n = number();
        if (!n) return false;
        item.uid = *n;
      } else if (iequals(key, "FLAGS")) {
        auto f = flag_list();
        if (!f) return false;
        item.flags = std::move(*f);
      } else if (iequals(key, "INTERNALDATE")) {
        auto s = nstring();
        if (!s) return false;
        // NIL parses well but leaves the field untouched.
        if (*s) item.internal_date = std::move(**s);
      } else if (iequals(key, "RFC822.SIZE")) {
        auto n = number();
        if (!n) return false;
        item.size = *n;
      } else if (key.size() > 5 && iequals(key.substr(0, 5), "BODY[")) {
        size_t close = key.find(']');
        if (close == std::string_view::npos) return false;
        // Only the part between the brackets is compared, so "BODY[TEXT]<0>" yields "TEXT" and a
        // partial fetch fills the same field as a full one.
        std::string_view section = key.substr(5, close - 5);
        auto s = nstring();
        if (!s) return false;
        // The value has been read by now, so other sections and NIL are dropped without losing the
        // place in the list.
        if (*s && iequals(section, "HEADER")) item.header = std::move(**s);
        else if (*s && iequals(section, "TEXT")) item.text = std::move(**s);
      } else {
        // Unknown attributes must still be stepped over, or the ones after them could not be read.
        if (!skip_value()) return false;
      }
    }
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// Which fields count depends on the type: word, code and text for Status, number for answers that
// start with one, fetch for Fetch and search for Search. Other covers whatever parse_response()
// does not take apart.
struct Client::Untagged {
  enum Type { Status, Exists, Recent, Expunge, Fetch, Search, Other } type = Other;
  std::string word;  // OK, NO, BAD, PREAUTH, BYE
  std::string code;
  std::string text;
  uint32_t number = 0;
  FetchItem fetch;
  std::vector<uint32_t> search;
};

namespace {

// The outer tag, word, code and text are set for Tagged answers only; an untagged status keeps its
// own in `untagged`. A Continuation fills nothing.
struct Parsed {
  enum Kind { Continuation, Untagged, Tagged } kind = Untagged;
  std::string tag;
  std::string word;
  std::string code;
  std::string text;
  Client::Untagged untagged;
};

bool is_status_word(std::string_view w) {
  return iequals(w, "OK") || iequals(w, "NO") || iequals(w, "BAD") || iequals(w, "PREAUTH") ||
         iequals(w, "BYE");
}

// The first character decides the kind: "+" a continuation, "*" untagged data, anything else a
// tag. "* 23 EXISTS" becomes type Exists with number 23. An empty result means the answer is
// malformed, while an unknown untagged word is fine and stays Other.
std::optional<Parsed> parse_response(std::string_view raw) {
  Parser p(raw);
  Parsed out;
  if (p.consume('+')) {
    out.kind = Parsed::Continuation;
    return out;
  }
  if (p.consume('*')) {
    if (!p.space()) return std::nullopt;
    auto& u = out.untagged;
    if (is_digit(p.peek())) {
      auto n = p.number();
      if (!n || !p.space()) return std::nullopt;
      u.number = *n;
      std::string_view what = p.token();
      if (iequals(what, "EXISTS")) u.type = Client::Untagged::Exists;
      else if (iequals(what, "RECENT")) u.type = Client::Untagged::Recent;
      else if (iequals(what, "EXPUNGE")) u.type = Client::Untagged::Expunge;
      else if (iequals(what, "FETCH")) {
        u.type = Client::Untagged::Fetch;
        u.fetch.seq = *n;
        if (!p.space() || !p.fetch_attributes(u.fetch)) return std::nullopt;
      }
      return out;
    }
    std::string_view word = p.token();
    if (is_status_word(word)) {
      u.type = Client::Untagged::Status;
      u.word.assign(word);
      p.space();
      p.resp_text(u.code, u.text);
    } else if (iequals(word, "SEARCH")) {
      u.type = Client::Untagged::Search;
      // A bare "* SEARCH" never enters the loop and leaves an empty list, which is how no matches
      // look.
      while (p.space()) {
        if (!is_digit(p.peek())) break;  // e.g. a trailing "(MODSEQ n)"
        auto n = p.number();
        if (!n) return std::nullopt;
        u.search.push_back(*n);
      }
    }
    return out;
  }
  std::string_view tag = p.token();
  if (tag.empty() || !p.space()) return std::nullopt;
  std::string_view word = p.token();
  // PREAUTH and BYE are missing here because they only occur untagged.
  if (!iequals(word, "OK") && !iequals(word, "NO") && !iequals(word, "BAD")) return std::nullopt;
  out.kind = Parsed::Tagged;
  out.tag.assign(tag);
  out.word.assign(word);
  p.space();
  p.resp_text(out.code, out.text);
  return out;
}

std::string first_line(std::string_view raw) {
  size_t end = raw.find_first_of("\r\n");
  std::string_view line = raw.substr(0, end);
  return std::string(line.substr(0, std::min<size_t>(line.size(), 1024)));
}

}  // namespace

// Builds an IMAP quoted string: a"b becomes "a\"b" with its outer quotes. CR and LF cannot be
// escaped in one and would end the command line early, so they are refused.
ImapResult<std::string> quote_argument(std::string_view arg) {
  std::string out;
  out.reserve(arg.size() + 2);
  out.push_back('"');
  for (char c : arg) {
    if (c == '\r' || c == '\n') {
      // The argument may be a password, so the part copied so far is wiped before the error goes
      // out.
      OPENSSL_cleanse(out.data(), out.size());
      return Err{ImapError::of(ImapErrorKind::Validate, char_literal(c))};
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Client::Client(std::unique_ptr<Stream> stream, ImapLimits limits)
    : stream_(std::move(stream)), limits_(limits) {}

Client::~Client() { close(); }

void Client::close() {
  if (stream_) stream_->close();
}

void Client::set_deadline(std::chrono::steady_clock::time_point deadline) {
  if (stream_) stream_->set_deadline(deadline);
}

std::deque<std::string> Client::take_unsolicited() { return std::exchange(unsolicited_, {}); }

void Client::set_aside(std::string_view raw) {
  // With a limit of zero the size check below would hold for an empty queue and pop from it.
  if (limits_.max_unsolicited == 0) return;
  // The oldest line makes room, so the queue keeps the latest ones.
  if (unsolicited_.size() >= limits_.max_unsolicited) unsolicited_.pop_front();
  unsolicited_.push_back(first_line(raw));
}

ImapResult<size_t> Client::fill() {
  // Consumed bytes are dropped at once when nothing is left, otherwise only past 65536, so that a
  // remainder is not moved on each read. Both branches reset pos_, so callers must look at pos_
  // and buf_ afresh afterwards.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > (1u << 16)) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  if (!stream_) return Err{ImapError::of(ImapErrorKind::ConnectionLost)};
  char chunk[16384];
  FG_TRY(size_t n, stream_->read(chunk, sizeof chunk));
  // Zero bytes is the end of the stream; passed on as success it would keep the reading loops
  // going forever.
  if (n == 0) return Err{ImapError::of(ImapErrorKind::ConnectionLost)};
  buf_.append(chunk, n);
  return n;
}

// Appends one line (through its LF) to `into`, refusing to grow past budget.
ImapResult<std::string> Client::read_line(std::string& into, size_t budget) {
  for (;;) {
    size_t lf = buf_.find('\n', pos_);
    // With "ab\r\ncd" buffered from pos_ 0 the LF is at 3, so 4 bytes are taken and "cd" waits for
    // the next call. Without an LF everything buffered is taken, and the budget stops a line that
    // never ends.
    size_t avail = (lf == std::string::npos ? buf_.size() : lf + 1) - pos_;
    if (into.size() + avail > budget)
      return Err{ImapError::of(ImapErrorKind::TooLarge,
                               "more than " + std::to_string(budget) + " bytes in one answer")};
    into.append(buf_, pos_, avail);
    pos_ += avail;
    // The line itself is in `into`; the returned string is always empty.
    if (lf != std::string::npos) return std::string();
    FG_TRY(size_t got, fill());
    (void)got;
  }
}

ImapResult<std::string> Client::read_response() {
  std::string out;
  const size_t budget = limits_.max_response;
  // Each round takes a line and, if one is announced, the literal after it. For "* 1 FETCH
  // (BODY[TEXT] {5}\r\nhello)\r\n" the first round ends with "hello", the second reads ")\r\n" and
  // returns the whole.
  for (;;) {
    FG_TRY(auto ignored, read_line(out, budget));
    (void)ignored;
    // A line ending in "{n}" (or "{n+}") announces n literal bytes that follow.
    size_t end = out.size();
    if (end >= 2 && out[end - 2] == '\r') end -= 2;
    else if (end >= 1) end -= 1;
    if (end == 0 || out[end - 1] != '}') return out;
    size_t j = end - 1;
    if (j > 0 && out[j - 1] == '+') --j;
    size_t digits_end = j;
    while (j > 0 && is_digit(out[j - 1])) --j;
    // Braces without digits, or a "}" with no matching "{", are ordinary text at the end of a
    // line.
    if (j == 0 || out[j - 1] != '{' || j == digits_end) return out;
    // This view points into `out`, so it must be used up before the literal is appended, which can
    // move the buffer.
    std::string_view digits(out.data() + j, digits_end - j);
    auto n = parse_u64(digits.size() > 19 ? std::string_view("x") : digits);
    // Refused on the announcement alone, before space is taken or a byte of the literal is read.
    if (!n || *n > limits_.max_literal)
      return Err{ImapError::of(ImapErrorKind::TooLarge,
                               "the server announced a literal of " + std::string(digits) +
                                   " bytes; at most " + std::to_string(limits_.max_literal) +
                                   " are accepted")};
    size_t need = static_cast<size_t>(*n);
    if (out.size() + need > budget)
      return Err{ImapError::of(ImapErrorKind::TooLarge,
                               "more than " + std::to_string(budget) + " bytes in one answer")};
    // Literal bytes are copied by count and never searched for line ends, as they may contain any.
    // Part of them is often buffered already, so fill() runs only when the buffer is used up.
    while (need > 0) {
      if (pos_ == buf_.size()) {
        FG_TRY(size_t got, fill());
        (void)got;
      }
      size_t take = std::min(need, buf_.size() - pos_);
      out.append(buf_, pos_, take);
      pos_ += take;
      need -= take;
    }
  }
}

// The callback returns true for the untagged data it takes. It runs before the outcome is known,
// so what it gathers counts only if the command succeeds. After No or Bad the answer has been read
// to its end and the session stays usable; other errors can leave it half read, which is why
// with_session() closes the session then.
template <class F>
ImapResult<Unit> Client::run(std::string command, bool secret, F&& on_untagged) {
  std::string tag = "A" + std::to_string(next_tag_++);
  std::string line;
  // Room for the tag, a space, the command and CRLF: "A1 LOGOUT" needs 2 + 6 + 3 = 11 bytes. The
  // line therefore never reallocates, and no earlier copy of a password is left behind in a freed
  // buffer.
  line.reserve(tag.size() + command.size() + 3);
  line.append(tag).append(" ").append(command).append("\r\n");
  if (secret) OPENSSL_cleanse(command.data(), command.size());
  if (!stream_) return Err{ImapError::of(ImapErrorKind::ConnectionLost)};
  auto sent = stream_->write_all(line);
  // Wiped before the outcome is checked, so a failed write is covered too.
  if (secret) OPENSSL_cleanse(line.data(), line.size());
  if (!sent.ok()) return Err{std::move(sent).error()};

  size_t received = 0;
  for (;;) {
    FG_TRY(std::string raw, read_response());
    received += raw.size();
    // max_response bounds one answer; this bounds their sum, so an endless run of small untagged
    // answers also comes to an end.
    if (received > limits_.max_command_bytes)
      return Err{ImapError::of(ImapErrorKind::TooLarge,
                               "more than " + std::to_string(limits_.max_command_bytes) +
                                   " bytes in answer to one command")};
    auto parsed = parse_response(raw);
    if (!parsed) return Err{ImapError::parse_error(ParseKind::Invalid)};
    // Arguments go out as quoted strings, never as literals, so no command here waits for a "+".
    if (parsed->kind == Parsed::Continuation) return Err{ImapError::parse_error(ParseKind::Unexpected)};
    if (parsed->kind == Parsed::Tagged) {
      if (parsed->tag != tag) continue;  // a stray answer to nothing we sent
      ++round_trips_;
      if (iequals(parsed->word, "OK")) return Unit{};
      if (iequals(parsed->word, "NO")) return Err{ImapError::of(ImapErrorKind::No, parsed->text)};
      return Err{ImapError::of(ImapErrorKind::Bad, parsed->text)};
    }
    if (!on_untagged(parsed->untagged)) set_aside(raw);
  }
}

ImapResult<Unit> Client::read_greeting() {
  FG_TRY(std::string raw, read_response());
  auto parsed = parse_response(raw);
  if (!parsed) return Err{ImapError::parse_error(ParseKind::Invalid)};
  // BYE is a well-formed status, but as a greeting it means the server is turning the connection
  // away.
  if (parsed->kind != Parsed::Untagged || parsed->untagged.type != Untagged::Status ||
      iequals(parsed->untagged.word, "BYE"))
    return Err{ImapError::parse_error(ParseKind::Unexpected)};
  return Unit{};
}

ImapResult<Unit> Client::login(std::string_view user, std::string_view password) {
  // Both arguments are quoted before anything is sent, so a line break in either fails with
  // nothing on the wire.
  FG_TRY(std::string u, quote_argument(user));
  auto p = quote_argument(password);
  if (!p.ok()) return Err{std::move(p).error()};
  std::string command = "LOGIN " + u + " " + *p;
  OPENSSL_cleanse(p->data(), p->size());
  return run(std::move(command), true, [](const Untagged&) { return false; });
}

ImapResult<MailboxInfo> Client::examine(std::string_view mailbox) {
  FG_TRY(std::string name, quote_argument(mailbox));
  MailboxInfo info;
  auto r = run("EXAMINE " + name, false, [&](const Untagged& u) {
    if (u.type == Untagged::Exists) {
      info.exists = u.number;
      return true;
    }
    // "UIDVALIDITY " is 12 characters long, so the size check makes sure something follows, and
    // the number starts at index 12. A value that does not fit 32 bits leaves uid_validity as it
    // was.
    if (u.type == Untagged::Status && iequals(u.word, "OK") && u.code.size() > 12 &&
        iequals(std::string_view(u.code).substr(0, 12), "UIDVALIDITY ")) {
      auto v = parse_u64(std::string_view(u.code).substr(12));
      if (v && *v <= UINT32_MAX) info.uid_validity = static_cast<uint32_t>(*v);
      return true;
    }
    // Other status lines and RECENT are part of a normal answer and are dropped here. The FLAGS
    // line parses as Other and is set aside.
    return u.type == Untagged::Recent || u.type == Untagged::Status;
  });
  if (!r.ok()) return Err{std::move(r).error()};
  return info;
}

ImapResult<std::vector<FetchItem>> Client::fetch_command(std::string command) {
  std::vector<FetchItem> items;
  // Each FETCH answer is taken, including a flag update the server sends unasked, so callers
  // should match items by uid or seq rather than by position or count.
  auto r = run(std::move(command), false, [&](Untagged& u) {
    if (u.type != Untagged::Fetch) return false;
    items.push_back(std::move(u.fetch));
    return true;
  });
  if (!r.ok()) return Err{std::move(r).error()};
  return items;
}

// Both arguments go into the command unquoted and must already be valid IMAP syntax. The set here
// means sequence numbers, in uid_fetch() it means UIDs.
ImapResult<std::vector<FetchItem>> Client::fetch(std::string_view set, std::string_view items) {
  return fetch_command("FETCH " + std::string(set) + " " + std::string(items));
}

ImapResult<std::vector<FetchItem>> Client::uid_fetch(std::string_view set, std::string_view items) {
  return fetch_command("UID FETCH " + std::string(set) + " " + std::string(items));
}

// Several SEARCH answers are joined in the order they arrive, neither sorted nor freed of
// duplicates.
ImapResult<std::vector<uint32_t>> Client::uid_search(std::string_view criteria) {
  std::vector<uint32_t> uids;
  auto r = run("UID SEARCH " + std::string(criteria), false, [&](const Untagged& u) {
    if (u.type != Untagged::Search) return false;
    uids.insert(uids.end(), u.search.begin(), u.search.end());
    return true;
  });
  if (!r.ok()) return Err{std::move(r).error()};
  return uids;
}

// The server says BYE before its tagged OK, so that is taken as expected. The connection is closed
// whatever the outcome, and a server that hangs up right after BYE yields ConnectionLost.
ImapResult<Unit> Client::logout() {
  auto r = run("LOGOUT", false, [](const Untagged& u) {
    return u.type == Untagged::Status && iequals(u.word, "BYE");
  });
  close();
  return r;
}

}  // namespace ferngrove::mail
