/*
 * Answers a request for an embedded file and, for HTML, fits the Content-Security-Policy to that
 * very page. serve normalizes the path, tries a fixed list of candidate names and derives the MIME
 * type from the one that was found. When a policy is configured, the placeholders in an HTML page
 * are replaced by nonces first; those same nonces, together with the page's hashes, then go into
 * the policy header. Page and header have to come from the same pass, or the browser would refuse
 * the elements.
 */
#include "ferngrove/context/serve.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/base64.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::context {
namespace ascii = support::ascii;
namespace {

// A '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound keeps both digits inside the view: "%41" decodes to 'A' even at the very end,
    // while a trailing "%4" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = ascii::hex_value(s[i + 1]), lo = ascii::hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step this passes the whole escape, so decoded output is not
        // decoded again: "%2541" becomes "%41", not 'A'.
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a short `s`.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Each occurrence gets its own nonce; returns the nonces in page order.
std::vector<std::string> replace_placeholders(std::string& page, std::string_view placeholder,
                                              const NonceSource& nonce) {
  std::vector<std::string> used;
  size_t pos = 0;
  while ((pos = page.find(placeholder, pos)) != std::string::npos) {
    std::string n = nonce();
    page.replace(pos, placeholder.size(), n);
    // Searching resumes behind the inserted nonce, so its text is not scanned for placeholders.
    pos += n.size();
    // An empty nonce (no random source) allows nothing.
    if (!n.empty()) used.push_back(std::move(n));
  }
  return used;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ';' and then on whitespace, keeping the order of directives and sources. Empty pieces,
// as in "a x;; b y;", are dropped.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  size_t start = 0;
  // start may equal the size, after a trailing ';' or for an empty policy; that last round sees an
  // empty part. With no ';' left, end is the size, so start moves past it and the loop ends.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    Directive d;
    size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t' || part[i] == '\n' ||
                                 part[i] == '\r' || part[i] == '\f'))
        ++i;
      size_t j = i;
      while (j < part.size() && !(part[j] == ' ' || part[j] == '\t' || part[j] == '\n' ||
                                  part[j] == '\r' || part[j] == '\f'))
        ++j;
      if (j > i) {
        // The first word is the name, lowercased so that widen_policy can look it up by exact
        // comparison. Sources keep their case, because nonces and hashes are case-sensitive.
        if (d.name.empty())
          d.name = ascii::lower(part.substr(i, j - i));
        else
          d.sources.emplace_back(part.substr(i, j - i));
      }
      i = j;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Returns the first match, ignoring case, or null. The pointer refers into `headers` and lasts
// only until that list changes or the response goes away.
const std::string* ServedResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii::iequals(k, name)) return &v;
  return nullptr;
}

std::string random_nonce() {
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues from `got` until all
    // 16 are filled.
    const ssize_t r = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {};  // no nonce: the element stays blocked rather than guessable
    }
    got += static_cast<size_t>(r);
  }
  return support::base64::encode(bytes.data(), bytes.size());
}

std::string normalize_request_path(std::string_view request_path) {
  std::string_view p = request_path;
  if (const size_t cut = p.find_first_of("?#"); cut != std::string_view::npos)
    p = p.substr(0, cut);
  // One trailing slash goes: "/docs/" ends up as "docs", and "/" becomes empty and so
  // "index.html".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // Decoding follows the cut at '?' and '#', so "a%3Fb" names a file "a?b" instead of being cut
  // short. The UTF-8 pass comes after decoding because escapes can produce invalid byte sequences.
  std::string decoded = support::utf8::lossy(percent_decode(p));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// The extension decides when the table knows it; otherwise the leading bytes do, and
// application/octet-stream is the last resort.
std::string mime_for(std::string_view path, std::span<const uint8_t> bytes) {
  struct Ext {
    std::string_view ext, mime;
  };
  static constexpr Ext kTable[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"cjs", "text/javascript"},   {"css", "text/css"},
      {"json", "application/json"}, {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"txt", "text/plain"},        {"md", "text/markdown"},
      {"xml", "application/xml"},   {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},         {"mp4", "video/mp4"},
      {"webm", "video/webm"},       {"csv", "text/csv"},
  };
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last path segment is searched, so the dot in "/v1.2/readme" is not taken for an
  // extension. A name ending in a dot falls through to the byte checks, as does an unlisted
  // extension.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos && dot + 1 < name.size()) {
    const std::string ext = ascii::lower(name.substr(dot + 1));
    for (const Ext& e : kTable)
      if (e.ext == ext) return std::string(e.mime);
  }
  // No known extension: recognise the formats a web root carries by their
  // first bytes.
  auto starts = [&](std::string_view magic) {
    // The size test must come first: std::equal reads as many bytes as the signature has, and the
    // body may be shorter or empty.
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts("\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return "image/gif";
  // The sv suffix keeps the leading NUL. Built from a plain C string, the view would be empty and
  // match every body.
  if (starts("\0asm"sv)) return "application/wasm";
  if (starts("wOFF"sv)) return "font/woff";
  if (starts("wOF2"sv)) return "font/woff2";
  if (starts("%PDF-"sv)) return "application/pdf";
  return "application/octet-stream";
}

// Adds the page's hashes and nonces to script-src and style-src, then writes the policy out again.
// With "default-src 'self'" and the single style nonce abc, the result is "default-src 'self';
// style-src 'self' 'nonce-abc'"; script-src is not created, as nothing was to be added to it.
std::string widen_policy(std::string_view policy, const std::vector<HashItem>& items,
                         const std::vector<std::string>& script_nonces,
                         const std::vector<std::string>& style_nonces,
                         const std::vector<std::string>& exempt_directives) {
  std::vector<Directive> directives = parse_policy(policy);
  auto widen = [&](std::string_view name, std::vector<std::string> add) {
    // Without this return, a missing directive would be created even when there is nothing to add.
    if (add.empty()) return;
    if (std::find(exempt_directives.begin(), exempt_directives.end(), name) !=
        exempt_directives.end())
      return;
    // The first directive of that name is widened; browsers ignore later duplicates.
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      // A missing directive falls back to default-src in the browser;
      // start from those sources so that adding hashes never narrows it.
      Directive d{std::string(name), {}};
      auto def = std::find_if(directives.begin(), directives.end(),
                              [](const Directive& x) { return x.name == "default-src"; });
      if (def != directives.end()) d.sources = def->sources;
      directives.push_back(std::move(d));
      // push_back may reallocate the vector and invalidate `it`, so it is taken afresh.
      it = directives.end() - 1;
    }
    for (std::string& s : add)
      if (std::find(it->sources.begin(), it->sources.end(), s) == it->sources.end())
        it->sources.push_back(std::move(s));
  };
  std::vector<std::string> script, style;
  for (const HashItem& h : items)
    (h.kind == HashKind::Script ? script : style).emplace_back(h.text);
  for (const std::string& n : script_nonces) script.push_back("'nonce-" + n + "'");
  for (const std::string& n : style_nonces) style.push_back("'nonce-" + n + "'");
  widen("script-src", std::move(script));
  widen("style-src", std::move(style));

  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

ServedResponse serve(const ApplicationContext& context, std::string_view request_path,
                     const NonceSource& nonce) {
  const std::string path = normalize_request_path(request_path);
  const EmbeddedFiles& files = *context.files;
  // Tried in order: "docs" looks for "/docs", "/docs.html" and "/docs/index.html". The final
  // "/index.html" lets an app with client-side routes answer paths that have no file, so 404
  // results only when that is absent too.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  ServedResponse res;
  std::optional<std::vector<uint8_t>> body;
  for (const std::string& c : candidates) {
    body = files.get_file(c);
    if (body) {
      res.resolved_path = c;
      break;
    }
  }
  if (!body) {
    res.status = 404;
    res.mime = "text/plain";
    const std::string text = "asset not found: " + path;
    res.body.assign(text.begin(), text.end());
    return res;
  }
  // Uses the name that was found, not the one requested: "docs" served from "/docs.html" is
  // text/html. It also has to run before the body is moved out below.
  res.mime = mime_for(res.resolved_path, *body);

  if (ends_with(res.resolved_path, ".html") && context.config.security.csp) {
    std::string page = support::utf8::lossy(
        std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    // Both replacements edit `page` in place and must finish before the header is built and the
    // body is copied from it.
    const auto script_nonces = replace_placeholders(page, kScriptNoncePlaceholder, nonce);
    const auto style_nonces = replace_placeholders(page, kStyleNoncePlaceholder, nonce);
    res.headers.emplace_back(
        "Content-Security-Policy",
        widen_policy(*context.config.security.csp, files.hashes_for_page(res.resolved_path),
                     script_nonces, style_nonces, context.config.security.exempt_directives));
    res.body.assign(page.begin(), page.end());
  } else {
    res.body = std::move(*body);
  }
  return res;
}

}  // namespace ferngrove::context
