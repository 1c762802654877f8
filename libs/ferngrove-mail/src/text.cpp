/*
 * Turns raw mail into text for display: header values, addresses, a readable body, a short snippet
 * and a count of tracking images. readable_text parses a message and prefers its plain part, then
 * its HTML part, then a forwarded message inside it. HTML goes through parse_html with a handler:
 * TextCollector gathers text for strip_html, and TrackerCounter counts images for count_trackers.
 * Missing or unparseable input gives an empty string, not an error.
 */
#include "ferngrove/mail/text.hpp"

#include <gmime/gmime.h>

#include <algorithm>

#include "ferngrove/support/ascii.hpp"
#include "html.hpp"
#include "mime.hpp"
#include "unicode.hpp"

namespace ferngrove::mail {

namespace ascii = support::ascii;
using detail::trim;

// ---------------------------------------------------------------- headers

std::vector<std::string> header_values(std::string_view header, std::string_view name) {
  // Owns the bytes that rest and line point into, so it must outlive the loop.
  std::string text = detail::to_valid_utf8(header);
  std::vector<std::string> out;
  // The matching field being read. It is empty while another field is read, so that field's folded
  // lines are dropped.
  std::optional<std::string> current;
  std::string_view rest = text;
  while (true) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first empty line ends the headers; nothing after it is searched.
    if (line.empty()) break;
    // A folded line continues the field above it: "Subject: a" followed by a tab and "b" gives "a
    // b".
    if (line[0] == ' ' || line[0] == '\t') {
      if (current) {
        current->push_back(' ');
        current->append(trim(line));
      }
    } else {
      if (current) out.push_back(std::move(*current));
      current.reset();
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && ascii::iequals(trim(line.substr(0, colon)), name))
        current = std::string(trim(line.substr(colon + 1)));
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (current) out.push_back(std::move(*current));
  return out;
}

// Uses the first Message-ID if there are several and strips the angle brackets: "<a@b>" gives
// "a@b". Without one the result is empty.
std::string message_id_of(std::string_view header) {
  auto values = header_values(header, "Message-ID");
  if (values.empty()) return {};
  std::string_view v = trim(values[0]);
  while (!v.empty() && v.front() == '<') v.remove_prefix(1);
  while (!v.empty() && v.back() == '>') v.remove_suffix(1);
  return std::string(trim(v));
}

std::string format_address(std::string_view field_value) {
  detail::ensure_gmime();
  std::string value(field_value);
  InternetAddressList* list = internet_address_list_parse(nullptr, value.c_str());
  if (!list) return {};
  std::string out = detail::format_address_list(list);
  // The parsed list belongs to the caller and is released once its text has been copied out.
  g_object_unref(list);
  return out;
}

// ---------------------------------------------------------------- bodies

std::string join_header_body(std::string_view header, std::string_view body, bool cut) {
  // A cut body may stop in the middle of a line or a character, so the unfinished last line is
  // dropped: "abc\ndef" keeps "abc\n". A body without any line break is kept whole.
  if (cut && !body.empty()) {
    size_t lf = body.rfind('\n');
    if (lf != std::string_view::npos) body = body.substr(0, lf + 1);
  }
  std::string out;
  out.reserve(header.size() + body.size() + 2);
  out.append(header);
  bool ends_blank = header.ends_with("\n\n") || header.ends_with("\r\n\r\n");
  // A header that ends in one line break needs a second to form the empty line that separates it
  // from the body.
  if (!ends_blank) out.append("\r\n");
  out.append(body);
  return out;
}

namespace {

std::string own_text(const detail::ParsedMessage& m) {
  // A plain part with nothing in it, beside an HTML one, stands for nothing.
  // Some senders put HTML into the plain part; such a part starts like an
  // HTML document. A marker met further in is the writer's own text (code,
  // a quoted tag), and stripping would cut it: "if (a<b && c>d)" would read
  // "if (ad)".
  if (auto text = m.text_body(); text && !trim(*text).empty()) {
    // 16 bytes are enough for the longest marker, which has 14, and save lowering the whole text.
    std::string start = ascii::lower(trim(*text).substr(0, 16));
    for (std::string_view marker : {"<!doctype html", "<html", "<body", "<div", "<p>", "<br", "<table"})
      if (start.starts_with(marker)) return strip_html(*text);
    return std::string(trim(*text));
  }
  if (auto html = m.html_body()) return strip_html(*html);
  return {};
}

}  // namespace

namespace detail {

// A message that only forwards another (its own parts give no text) shows
// the text of the one it holds, a few levels deep at most.
std::string readable_text_of(const ParsedMessage& message, std::optional<ParsedMessage>& shown_inner) {
  // shown_inner stays empty when the message has text of its own; otherwise it holds the innermost
  // message reached, so the caller can tell whose text it got.
  std::string text = own_text(message);
  const ParsedMessage* at = &message;
  for (int depth = 0; text.empty() && depth < 8; ++depth) {
    auto inner = at->first_inner_message();
    if (!inner) break;
    shown_inner = std::move(inner);
    // Assigning shown_inner replaced the message that at may have pointed to, so at must be set
    // again before it is used.
    at = &*shown_inner;
    text = own_text(*at);
  }
  return text;
}

}  // namespace detail

std::string readable_text(std::string_view message) {
  auto parsed = detail::ParsedMessage::parse(message);
  if (!parsed) return {};
  std::optional<detail::ParsedMessage> inner;
  return detail::readable_text_of(*parsed, inner);
}

namespace {

bool is_block_tag(std::string_view n) {
  static constexpr std::string_view names[] = {"p",  "br", "div", "li", "ul", "ol", "tr", "h1",
                                               "h2", "h3", "h4",  "h5", "h6", "table", "blockquote"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

// Tidies white space line by line and keeps at most one empty line in a row: "a", two empty lines
// and " b  c" become "a", one empty line and "b c".
std::string collapse_lines(std::string_view text) {
  std::vector<std::string> kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? text.npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Runs of white space become one space; the ends are trimmed.
    std::string squeezed;
    bool in_space = false;
    for (size_t i = 0; i < line.size();) {
      size_t j = i;
      // decode_utf8 moves j past one character, so the original bytes from i to j can be copied
      // without encoding them again.
      char32_t c = detail::decode_utf8(line, j);
      if (detail::is_white_space(c)) {
        in_space = true;
      } else {
        if (in_space && !squeezed.empty()) squeezed.push_back(' ');
        in_space = false;
        squeezed.append(line.substr(i, j - i));
      }
      i = j;
    }
    // An empty line is kept only after a line with text, which drops leading ones and shortens
    // runs to one. A single trailing one goes with the final trim.
    if (!squeezed.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(std::move(squeezed));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('\n');
    out += kept[i];
  }
  return std::string(trim(out));
}

}  // namespace

namespace {

// The text of a document: block elements break lines, table cells are set
// apart by a space, and nothing inside script, style or head is kept.
class TextCollector final : public detail::HtmlHandler {
 public:
  // Attributes do not matter here: text hidden by a style attribute is still collected.
  void start(std::string_view name, const detail::HtmlAttributes&) override { tag(name, true); }
  // A <br> has no end tag in the text; the parser's closing it breaks no line.
  void end(std::string_view name) override {
    if (name != "br") tag(name, false);
  }
  void text(std::string_view text) override {
    if (hidden_ == 0) built_.append(text);
  }
  std::string take() { return collapse_lines(built_); }

 private:
  void tag(std::string_view name, bool opening) {
    if (name == "script" || name == "style" || name == "head") {
      // A count and not a flag, because these elements nest: a style inside head raises it to 2,
      // and the end of style must not reveal the rest of head. A stray end tag cannot take it
      // below 0.
      if (opening) ++hidden_;
      else if (hidden_ > 0) --hidden_;
    } else if (hidden_ > 0) {
    } else if (is_block_tag(name)) {
      // Both the start and the end tag add a break, so two paragraphs "a" and "b" end up with one
      // empty line between them once collapse_lines has run.
      built_.push_back('\n');
    } else if (name == "td" || name == "th") {
      // Cells "a" and "b" come out as "a b"; the extra spaces are squeezed later.
      built_.push_back(' ');
    }
  }
  std::string built_;
  int hidden_ = 0;
};

}  // namespace

std::string strip_html(std::string_view html) {
  TextCollector text;
  detail::parse_html(html, text);
  return text.take();
}

// ---------------------------------------------------------------- trackers

namespace {

// "1", "1px" and " 0 px" count; "10px" and "1%" do not.
bool is_pixel_value(std::string_view v) {
  v = trim(v);
  while (v.ends_with("px")) v.remove_suffix(2);
  v = trim(v);
  return v == "0" || v == "1";
}

std::string without_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    if (!detail::is_white_space(detail::decode_utf8(s, j))) out.append(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// One tiny dimension is enough. The patterns are in lower case and the style is compared as given,
// so callers must lower it first, as TrackerCounter does.
bool is_pixel(std::optional<std::string_view> width, std::optional<std::string_view> height,
              std::optional<std::string_view> style) {
  if (width && is_pixel_value(*width)) return true;
  if (height && is_pixel_value(*height)) return true;
  // Makes "display : none" match the pattern "display:none".
  std::string compact = without_white_space(style.value_or(""));
  static constexpr std::string_view patterns[] = {"display:none", "visibility:hidden", "width:0;",  "width:0px",
                                                  "width:1px",    "height:0;",         "height:0px", "height:1px"};
  for (std::string_view p : patterns) {
    if (compact.find(p) != std::string::npos) return true;
    // The semicolon in "width:0;" keeps "width:0.5em" from matching. The last declaration may lack
    // it, so "width:0" at the very end is accepted here.
    if (p.ends_with(';') && std::string_view(compact).ends_with(p.substr(0, p.size() - 1))) return true;
  }
  return false;
}

const std::vector<std::string_view>& tracker_hosts() {
  // Mailing-list, e-mail marketing, mail-tracking and web-analytics hosts
  // whose images exist to report that a message was opened.
  static const std::vector<std::string_view> hosts = {
      "list-manage.com",   "mailchimp.com",      "sendgrid.net",     "mailgun.org",
      "mandrillapp.com",   "sparkpostmail.com",  "exacttarget.com",  "createsend.com",
      "constantcontact.com", "hubspotemail.net", "klaviyo.com",      "mailjet.com",
      "sendinblue.com",    "mixpanel.com",       "google-analytics.com", "doubleclick.net",
      "mailtrack.io",      "bananatag.com",      "yesware.com",      "getnotify.com"};
  return hosts;
}

namespace {

bool is_tracker_host(std::string_view host) {
  // The dot before the suffix must be there: for an entry example.com, img.example.com matches but
  // myexample.com does not.
  for (std::string_view t : tracker_hosts())
    if (host == t || (host.size() > t.size() && host.ends_with(t) && host[host.size() - t.size() - 1] == '.'))
      return true;
  return false;
}

// Images that load from elsewhere and are invisible or served by a known
// tracker. Values are compared without regard to ASCII case.
class TrackerCounter final : public detail::HtmlHandler {
 public:
  void start(std::string_view name, const detail::HtmlAttributes& attributes) override {
    if (name != "img") return;
    auto value = [&](std::string_view attribute) -> std::optional<std::string> {
      auto v = attributes.find(attribute);
      if (!v) return std::nullopt;
      return ascii::lower(trim(*v));
    };
    std::optional<std::string> src = value("src");
    // Only images fetched over the network can report an opening; relative, cid: and data: sources
    // are passed over. A leading "//" takes the scheme of the page.
    if (!src || !(src->starts_with("http://") || src->starts_with("https://") || src->starts_with("//"))) return;
    std::optional<std::string> width = value("width"), height = value("height"), style = value("style");
    if (is_pixel(width, height, style)) {
      ++count;
      // Returns here so that an invisible image on a tracker host counts once.
      return;
    }
    size_t s = src->find("//") + 2;
    size_t e = src->find_first_of("/?#:", s);
    if (is_tracker_host(std::string_view(*src).substr(s, e == std::string::npos ? std::string::npos : e - s)))
      ++count;
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
  uint32_t count = 0;
};

}  // namespace

uint32_t count_trackers(std::string_view html) {
  TrackerCounter counter;
  detail::parse_html(html, counter);
  return counter.count;
}

// Joins the text into one line of at most 200 characters, plus an ellipsis if it was cut.
// Characters are counted as code points, not bytes.
std::string snippet_of(std::string_view text) {
  std::string joined;
  size_t chars = 0;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    char32_t c = detail::decode_utf8(text, j);
    if (detail::is_white_space(c)) {
      // A space is written only when another character follows, so leading and trailing white
      // space never counts towards the limit.
      pending_space = !joined.empty();
    } else {
      if (pending_space) {
        joined.push_back(' ');
        ++chars;
        pending_space = false;
      }
      detail::append_utf8(joined, c);
      ++chars;
      // Past 201 characters the cut is decided; no need to read on.
      if (chars > 201) break;
    }
    i = j;
  }
  // Exactly 200 characters are returned whole, without an ellipsis.
  if (chars <= 200) return joined;
  size_t i = 0;
  // Finds the byte offset after the 200th character, so the cut cannot split a multi-byte one.
  // trim_end then removes a space left just before the ellipsis.
  for (size_t n = 0; n < 200; ++n) detail::decode_utf8(joined, i);
  return std::string(detail::trim_end(std::string_view(joined).substr(0, i))) + "\u2026";
}

}  // namespace ferngrove::mail
