#include "ferngrove/mail/text.hpp"

#include <gmime/gmime.h>

#include <algorithm>

#include "mime.hpp"
#include "unicode.hpp"

namespace ferngrove::mail {

using detail::ascii_lower;
using detail::is_ascii_space;
using detail::trim;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// First position >= from where `needle` (lower-case ASCII) occurs, compared
// without regard to ASCII case. No copy of the haystack is made.
size_t find_ci(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  char first = needle[0];
  char upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    char c = hay[i];
    if (c != first && c != upper) continue;
    bool ok = true;
    for (size_t k = 1; k < needle.size(); ++k)
      if (lower(hay[i + k]) != needle[k]) {
        ok = false;
        break;
      }
    if (ok) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------- headers

std::vector<std::string> header_values(std::string_view header, std::string_view name) {
  std::string text = detail::to_valid_utf8(header);
  std::vector<std::string> out;
  std::optional<std::string> current;
  std::string_view rest = text;
  while (true) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (current) {
        current->push_back(' ');
        current->append(trim(line));
      }
    } else {
      if (current) out.push_back(std::move(*current));
      current.reset();
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), name))
        current = std::string(trim(line.substr(colon + 1)));
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (current) out.push_back(std::move(*current));
  return out;
}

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
  g_object_unref(list);
  return out;
}

// ---------------------------------------------------------------- bodies

std::string join_header_body(std::string_view header, std::string_view body, bool cut) {
  if (cut && !body.empty()) {
    size_t lf = body.rfind('\n');
    if (lf != std::string_view::npos) body = body.substr(0, lf + 1);
  }
  std::string out;
  out.reserve(header.size() + body.size() + 2);
  out.append(header);
  bool ends_blank = header.ends_with("\n\n") || header.ends_with("\r\n\r\n");
  if (!ends_blank) out.append("\r\n");
  out.append(body);
  return out;
}

std::string readable_text(std::string_view message) {
  auto parsed = detail::ParsedMessage::parse(message);
  if (!parsed) return {};
  if (auto text = parsed->text_body()) {
    std::string low = ascii_lower(*text);
    for (std::string_view marker : {"<html", "<body", "<div", "<p>", "<br", "<table"})
      if (low.find(marker) != std::string::npos) return strip_html(*text);
    return std::string(trim(*text));
  }
  if (auto html = parsed->html_body()) return strip_html(*html);
  return {};
}

namespace {

bool is_block_tag(std::string_view n) {
  static constexpr std::string_view names[] = {"p",  "br", "div", "li", "ul", "ol", "tr", "h1",
                                               "h2", "h3", "h4",  "h5", "h6", "table", "blockquote"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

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

std::string strip_html(std::string_view html) {
  std::string built;
  size_t pos = 0;  // start of "the rest"
  while (pos < html.size()) {
    size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) {
      built += decode_entities(html.substr(pos));
      pos = html.size();
      break;
    }
    built += decode_entities(html.substr(pos, lt - pos));
    if (html.substr(lt).starts_with("<!--")) {
      size_t end = html.find("-->", lt);
      pos = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    size_t gt = html.find('>', lt + 1);
    if (gt == std::string_view::npos) break;  // everything from the "<" on is dropped
    std::string_view inner = html.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    std::string_view name_src = inner;
    while (!name_src.empty() && name_src.front() == '/') name_src.remove_prefix(1);
    name_src = trim(name_src);
    size_t n = 0;
    while (n < name_src.size() && is_ascii_alnum(name_src[n])) ++n;
    std::string name = ascii_lower(name_src.substr(0, n));
    if (is_block_tag(name)) {
      built.push_back('\n');
    } else if (name == "td" || name == "th") {
      built.push_back(' ');
    } else if (name == "script" || name == "style" || name == "head") {
      if (!inner.starts_with("/")) {
        // Skip the element's content: search for its closing tag without
        // regard to case, from here on only, so many such elements cost one
        // pass over the input rather than one lower-cased copy each.
        std::string closing = "</" + name;
        size_t close = find_ci(html, closing, pos);
        if (close == std::string_view::npos) {
          pos = html.size();
        } else {
          size_t end = html.find('>', close);
          pos = end == std::string_view::npos ? html.size() : end + 1;
        }
      }
    }
  }
  return collapse_lines(built);
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // Only the next 10 bytes can hold the ";" of a reference.
    std::string_view window = text.substr(amp + 1, 10);
    size_t semi = window.find(';');
    if (semi == std::string_view::npos) {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    std::string_view name = window.substr(0, semi);
    std::optional<std::string> decoded;
    if (name == "lt") decoded = "<";
    else if (name == "gt") decoded = ">";
    else if (name == "amp") decoded = "&";
    else if (name == "quot") decoded = "\"";
    else if (name == "apos" || name == "#39") decoded = "'";
    else if (name == "nbsp") decoded = " ";
    else if (name.size() >= 2 && name[0] == '#') {
      std::string_view digits = name.substr(1);
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
      }
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      bool ok = !digits.empty();
      uint64_t v = 0;
      for (char c : digits) {
        int d = (c >= '0' && c <= '9') ? c - '0'
                : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
        if (d < 0) {
          ok = false;
          break;
        }
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > 0x10FFFF) {
          ok = false;
          break;
        }
      }
      if (ok && !(v >= 0xD800 && v <= 0xDFFF)) {
        std::string s;
        detail::append_utf8(s, static_cast<char32_t>(v));
        decoded = std::move(s);
      }
    }
    if (decoded) {
      out += *decoded;
      i = amp + 1 + semi + 1;
    } else {
      out.push_back('&');
      i = amp + 1;
    }
  }
  return out;
}

// ---------------------------------------------------------------- trackers

std::optional<std::string> tag_attr(std::string_view tag, std::string_view name) {
  size_t from = 0;
  while (true) {
    size_t at = tag.find(name, from);
    if (at == std::string_view::npos || name.empty()) return std::nullopt;
    from = at + name.size();
    if (at == 0 || !is_ascii_space(tag[at - 1])) continue;
    std::string_view after = detail::trim_start(tag.substr(at + name.size()));
    if (after.empty() || after[0] != '=') continue;
    std::string_view v = detail::trim_start(after.substr(1));
    if (v.empty()) return std::string();
    if (v[0] == '"' || v[0] == '\'') {
      size_t close = v.find(v[0], 1);
      std::string_view inner = v.substr(1, close == std::string_view::npos ? v.npos : close - 1);
      return std::string(trim(inner));
    }
    size_t end = 0;
    while (end < v.size() && !is_ascii_space(v[end])) ++end;
    return std::string(trim(v.substr(0, end)));
  }
}

namespace {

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

bool is_pixel(std::string_view tag) {
  if (auto w = tag_attr(tag, "width"); w && is_pixel_value(*w)) return true;
  if (auto h = tag_attr(tag, "height"); h && is_pixel_value(*h)) return true;
  std::string style = without_white_space(tag_attr(tag, "style").value_or(""));
  static constexpr std::string_view patterns[] = {"display:none", "visibility:hidden", "width:0;",  "width:0px",
                                                  "width:1px",    "height:0;",         "height:0px", "height:1px"};
  for (std::string_view p : patterns) {
    if (style.find(p) != std::string::npos) return true;
    if (p.ends_with(';') && std::string_view(style).ends_with(p.substr(0, p.size() - 1))) return true;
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

uint32_t count_trackers(std::string_view html_in) {
  std::string html = ascii_lower(html_in);
  std::string_view h = html;
  uint32_t count = 0;
  size_t pos = 0;
  while ((pos = h.find("<img", pos)) != std::string_view::npos) {
    size_t start = pos + 4;
    size_t gt = h.find('>', start);
    std::string_view tag = h.substr(start, gt == std::string_view::npos ? h.npos : gt - start);
    pos = gt == std::string_view::npos ? h.size() : gt;
    if (tag.empty()) continue;
    char c = tag[0];
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/')) continue;
    auto src = tag_attr(tag, "src");
    if (!src || !(src->starts_with("http://") || src->starts_with("https://") || src->starts_with("//"))) continue;
    if (is_pixel(tag)) {
      ++count;
      continue;
    }
    size_t s = src->find("//") + 2;
    size_t e = src->find_first_of("/?#:", s);
    std::string_view host = std::string_view(*src).substr(s, e == std::string::npos ? std::string::npos : e - s);
    for (std::string_view t : tracker_hosts()) {
      if (host == t || (host.size() > t.size() && host.ends_with(t) && host[host.size() - t.size() - 1] == '.')) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::string snippet_of(std::string_view text) {
  std::string joined;
  size_t chars = 0;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    char32_t c = detail::decode_utf8(text, j);
    if (detail::is_white_space(c)) {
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
  if (chars <= 200) return joined;
  size_t i = 0;
  for (size_t n = 0; n < 200; ++n) detail::decode_utf8(joined, i);
  return std::string(detail::trim_end(std::string_view(joined).substr(0, i))) + "\u2026";
}

}  // namespace ferngrove::mail
