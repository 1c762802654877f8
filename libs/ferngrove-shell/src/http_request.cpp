/*
 * Turns a page's call into a checked RequestSpec and rewrites that spec when the server redirects.
 * read_request finds the JSON object describing the fetch, then reads method, url, headers and
 * redirect mode in that order; the first bad part ends the reading with an error naming it.
 * follow_redirect later edits the same spec in place and relies on the lower-cased header names
 * and normalized methods stored here. The remaining helpers are stateless tests and text edits.
 */
#include "http_request.hpp"

#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/command_args.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::shell::http {

namespace json = support::json;
namespace url = support::url;
namespace ascii = support::ascii;
namespace command_args = support::command_args;

namespace {

// Strips these four bytes from both ends only; inner blanks stay, and a value of nothing but
// blanks becomes empty.
std::string trim_http_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

support::Result<Json> request_object(const InvokeRequest& req, const std::string& command) {
  if (!req.body.is_bytes()) return req.body.json();
  // find_header compares exactly, so kRequestHeader has to stay lower case like the names
  // call_headers stores.
  const std::string* text = find_header(req.headers, kRequestHeader);
  if (!text) return support::err("command " + command + " missing required header " + std::string(kRequestHeader));
  auto parsed = json::parse(*text);
  if (!parsed.ok()) return support::err(command_args::invalid(kRequestHeader, command, parsed.error()));
  return std::move(parsed).value();
}

support::Status<> read_method(const Json& meta, const std::string& command, RequestSpec& spec) {
  const Json* m = meta.find("method");
  // A null counts as absent, which leaves the spec's default of GET.
  if (!m || m->is_null()) return support::ok_unit;
  auto s = json::read_string(*m);
  if (!s.ok()) return support::err(command_args::invalid("method", command, s.error()));
  spec.method = *s;
  // The token test comes first, on the page's own spelling. Then "post" is stored as "POST", which
  // the exact comparisons in follow_redirect need, while an unlisted method such as "purge" keeps
  // its case.
  if (!ascii::is_http_token(spec.method)) return support::err("'" + spec.method + "' is not a valid HTTP method.");
  // Methods are matched case-insensitively only where the standard names them.
  for (std::string_view known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"})
    if (ascii::iequals(spec.method, known)) spec.method = known;
  return support::ok_unit;
}

support::Status<> read_headers(const Json& meta, const std::string& command, RequestSpec& spec) {
  const Json* h = meta.find("headers");
  if (!h || h->is_null()) return support::ok_unit;
  const std::string pairs = "expected a list of [name, value]";
  if (!h->is_array()) return support::err(command_args::invalid("headers", command, pairs));
  for (const Json& pair : h->as_array()) {
    // The size test must precede the indexing: a pair with one element fails here before element 1
    // is touched.
    if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string() ||
        !pair.as_array()[1].is_string())
      return support::err(command_args::invalid("headers", command, pairs));
    const std::string& name = pair.as_array()[0].as_string();
    // Trimming comes before the test for line breaks, so "abc\r\n" is accepted as "abc" while
    // "a\r\nb" is refused.
    std::string value = trim_http_space(pair.as_array()[1].as_string());
    if (!ascii::is_http_token(name)) return support::err("Invalid header name: " + name);
    // The explicit length of 3 keeps the NUL in the set; as a plain C string the literal would end
    // before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return support::err("Invalid header value for " + name);
    // Repeated names are kept as separate entries in the page's order.
    spec.headers.push_back({ascii::lower(name), std::move(value)});
  }
  return support::ok_unit;
}

}  // namespace

support::Result<RequestSpec> read_request(const InvokeRequest& req, const std::string& command) {
  FG_TRY(Json meta, request_object(req, command));
  if (!meta.is_object()) return support::err(command_args::invalid("request", command, "expected an object"));
  RequestSpec spec;
  FG_CHECK(read_method(meta, command, spec));
  const Json* u = meta.find("url");
  // The url has no default, and a null is handed to read_string instead of counting as absent as
  // it does for the optional keys.
  if (!u) return support::err(command_args::missing_key(command, "url"));
  auto text = json::read_string(*u);
  if (!text.ok()) return support::err(command_args::invalid("url", command, text.error()));
  auto parsed = url::parse(*text);
  if (!parsed.ok()) return support::err("invalid url " + *text + ": " + parsed.error());
  spec.url = std::move(parsed).value();
  FG_CHECK(read_headers(meta, command, spec));
  if (const Json* r = meta.find("redirect"); r && !r->is_null()) {
    // The result is cast straight to RedirectMode, so this list must keep the enum's order:
    // "manual" is 2, and so is Manual.
    auto mode = json::read_unit_variant(*r, "redirect mode", {"follow", "error", "manual"});
    if (!mode.ok()) return support::err(command_args::invalid("redirect", command, mode.error()));
    spec.redirect = static_cast<RedirectMode>(*mode);
  }
  return spec;
}

support::Result<uint64_t> read_rid(const InvokeRequest& req, const std::string& command) {
  // A bytes body holds no JSON object to search, so it is turned away before body.json() is used.
  if (req.body.is_bytes())
    return support::err(command_args::invalid("rid", command, command_args::bytes_payload(command, "rid")));
  const Json* v = req.body.json().find("rid");
  if (!v) return support::err(command_args::missing_key(command, "rid"));
  auto rid = json::read_u64(*v);
  if (!rid.ok()) return support::err(command_args::invalid("rid", command, rid.error()));
  return *rid;
}

bool is_redirect_status(unsigned status) {
  // Other 3xx codes, such as 300 and 304, answer false.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool follow_redirect(RequestSpec& spec, unsigned status, url::Url next) {
  // A PUT stays a PUT on 302 but becomes a GET on 303. A 307 or 308 meets neither condition, so
  // method and body survive.
  const bool to_get = ((status == 301 || status == 302) && spec.method == "POST") ||
                      (status == 303 && spec.method != "GET" && spec.method != "HEAD");
  auto& h = spec.headers;
  if (to_get) {
    spec.method = "GET";
    // These headers describe a body that is no longer sent.
    std::erase_if(h, [](const Header& x) {
      return x.name == "content-type" || x.name == "content-encoding" || x.name == "content-language" ||
             x.name == "content-location";
    });
  }
  // Must run before spec.url is overwritten, as it compares the new hop with the one just left.
  // Once erased, the header does not return, even if a later hop leads back to the first origin.
  if (next.origin() != spec.url.origin()) std::erase_if(h, [](const Header& x) { return x.name == "authorization"; });
  spec.url = std::move(next);
  return to_get;
}

bool is_framing_header(std::string_view lower_name) {
  // Compared exactly, so a name that is not lower-cased first would slip past the list.
  for (std::string_view h : {"host", "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade",
                             "te", "trailer", "expect"})
    if (lower_name == h) return true;
  return false;
}

bool is_hidden_response_header(std::string_view name) {
  // Ignores case, so the name may be passed as the server spelled it.
  return ascii::iequals(name, "set-cookie") || ascii::iequals(name, "set-cookie2");
}

std::string without_fragment(const url::Url& u) {
  std::string href = u.href();
  // The extra 1 is the "#": for "/x#top" four characters go, three of fragment and one of
  // separator.
  if (u.fragment()) href.resize(href.size() - u.fragment()->size() - 1);
  return href;
}

}  // namespace ferngrove::shell::http
