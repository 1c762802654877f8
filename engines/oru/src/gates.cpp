/*
 * Checks requests for web search and for browsing GitHub or GitLab, and turns the replies into
 * short text for a model. The work comes in pairs around a call made elsewhere: an authorize or
 * build function returns what to send, and a project or parse function takes the request again
 * together with the reply. No state is kept between the two, so the second half repeats the checks
 * from the same request and policy before it reads the reply. Refusals are ordinary values holding
 * a false flag and a sentence to show; buildByokSearch alone reports them as an Err. Results of
 * both kinds of search go through shownResults and then searchResult, so they have the same shape.
 */
#include "gates.hpp"

#include <cmath>
#include <vector>

#include "web_gate.hpp"
#include "web_page.hpp"

namespace fg::oru::gates {
namespace {

// Gives an empty string when getString finds nothing, so callers test for empty and cannot tell a
// missing field from a blank one.
std::string textOf(const Value& v, std::string_view k) {
  const Value* s = json::getString(v, k);
  return s ? s->as_string() : std::string();
}

std::string trimmed(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// UTF-8 characters, not bytes, as a person counts a query.
size_t characters(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) adds one, not two.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// Escapes every byte except ASCII letters, digits and "-_.~". A slash becomes %2F, which suits
// query values and single path segments; use encodedPath where slashes must stay separators.
std::string percent(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The key picks the shape of the answer: "ok" pairs with "error", and any other key gives
// "allowed" with "reason". Callers read the sentence back under the matching name, as
// projectSearch does when it turns a "reason" into an "error".
Value refused(std::string_view key, std::string why) {
  Value out = Value::object();
  out.set(key == "ok" ? "ok" : "allowed", Value(false));
  out.set(key == "ok" ? "error" : "reason", Value(std::move(why)));
  return out;
}

// A snippet as plain text of at most 400 bytes: providers mark matches up.
std::string plain(std::string_view s, size_t limit = 400) {
  std::string t = web::htmlToText(web::toUtf8(s, "utf-8")).text;
  for (char& c : t)
    if (c == '\n') c = ' ';
  bool cut = false;
  t = web::cutText(std::move(t), limit, &cut);
  // Swaps the cut marker for a single ellipsis. This relies on cutText ending a shortened text
  // with kPageCut; if that changed, the subtraction would remove real text or underflow.
  if (cut) t = t.substr(0, t.size() - web::kPageCut.size()) + "…";
  return t;
}

// The results the model may see: addresses that pass the fetch gate,
// deduplicated, at most `count`.
Value shownResults(const Value* list, int count, std::string_view titleKey, std::string_view snippetKey) {
  Value results = Value::array();
  // A null or non-array list gives no results, not an error, so a caller that wants to report a
  // malformed reply must check first, as projectSearch does.
  if (!list || !list->is_array()) return results;
  std::vector<std::string> seen;
  for (const Value& r : list->as_array()) {
    // The limit applies to accepted results, so entries dropped for a bad or repeated address do
    // not use up the count.
    if (int(results.as_array().size()) >= count) break;
    web::Checked u = web::checkUrl(textOf(r, "url"));
    if (!u.url) continue;
    bool dup = false;
    // Compares the addresses checkUrl returned, not the raw ones, so two spellings that it maps to
    // the same address count as duplicates.
    for (const auto& s : seen) dup = dup || s == *u.url;
    if (dup) continue;
    seen.push_back(*u.url);
    Value shown = Value::object();
    std::string title = plain(textOf(r, titleKey), 200);
    // A result without a title shows its address instead, so each numbered line in the text has
    // something to name it.
    shown.set("title", Value(title.empty() ? *u.url : title));
    shown.set("url", Value(*u.url));
    shown.set("snippet", Value(plain(textOf(r, snippetKey))));
    results.push(std::move(shown));
  }
  return results;
}

// Returns the results twice: as structured data and as numbered text, for example "1. Title", then
// the address, then the snippet if there is one. The text and the count must be finished before
// results is moved into the answer. The query value only needs a "query" field, used when nothing
// was found.
Value searchResult(const Value& query, Value results) {
  std::string text;
  size_t n = results.as_array().size();
  for (size_t i = 0; i < n; ++i) {
    const Value& r = results.as_array()[i];
    text += (i ? "\n\n" : "") + std::to_string(i + 1) + ". " + textOf(r, "title") + "\n" + textOf(r, "url");
    if (std::string s = textOf(r, "snippet"); !s.empty()) text += "\n" + s;
  }
  if (n == 0) text = "The web search for \"" + textOf(query, "query") + "\" found nothing.";
  Value out = Value::object();
  out.set("ok", Value(true));
  out.set("count", Value(n));
  out.set("results", std::move(results));
  out.set("text", Value(std::move(text)));
  return out;
}

// Accepts 1 to 100 bytes of ASCII letters, digits, "-", "_" and ".", but not "." or ".." alone.
// allowSlash is for GitLab owners, which can be nested groups such as "group/sub".
bool validName(std::string_view s, bool allowSlash) {
  if (s.empty() || s.size() > 100 || s == "." || s == "..") return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
          (allowSlash && c == '/')))
      return false;
  return true;
}

// A path inside a repository: relative, no empty, "." or ".." segment.
bool validPath(std::string_view p) {
  if (p.empty() || p.size() > 1024 || p.front() == '/') return false;
  size_t i = 0;
  // The bound is <= so that a trailing slash is seen: for "a/" the second pass starts at 2, finds
  // an empty segment and refuses. Without a further slash j is the size, so i ends one past it and
  // the loop stops.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (unsigned char c : seg)
      if (c < 0x20 || c == '\\' || c == 0x7f) return false;
    i = j + 1;
  }
  return true;
}

// Escapes each segment but keeps the slashes between them, so "a b/c" becomes "a%20b/c".
std::string encodedPath(std::string_view p) {
  std::string out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (i) out += '/';
    out += percent(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

// Trims the query before measuring it, so blanks around it neither count towards the limit nor
// pass as a query. The answer holds the trimmed query and a definite count, 5 if none was given.
// The refusal texts spell out the limits as digits, so a change to kMaxQuery or kMaxResults needs
// a change there too.
Value validateSearch(const Value& request) {
  const Value* q = json::getString(request, "query");
  std::string query = q ? trimmed(q->as_string()) : std::string();
  if (query.empty()) return refused("ok", "web search refused: no query");
  if (characters(query) > kMaxQuery) return refused("ok", "web search refused: the query is longer than 400 characters");
  int count = 5;
  if (const Value* c = json::get(request, "count")) {
    // A NaN is refused because it never equals itself, and an infinity by the upper bound, so the
    // cast to int below only sees a small whole number.
    if (!c->is_number() || c->as_double() != std::floor(c->as_double()) || c->as_double() < 1 || c->as_double() > kMaxResults)
      return refused("ok", "web search refused: count must be a whole number from 1 to 10");
    count = int(c->as_double());
  }
  Value out = Value::object();
  out.set("ok", Value(true));
  out.set("query", Value(query));
  out.set("count", Value(count));
  return out;
}

Value authorizeSearch(const Value& request, const Value& policy) {
  // Only an explicit false turns search off; a missing or non-boolean webSearch leaves it on.
  if (const Value* w = json::get(policy, "webSearch"); w && w->is_bool() && !w->as_bool())
    return refused("allowed", "web search refused: web search is turned off for Oru");
  Value v = validateSearch(request);
  if (!json::get(v, "ok")->as_bool()) return refused("allowed", textOf(v, "error"));
  // The body is built from the validated values, not copied from the request, so it has the
  // default count filled in and carries no other request fields.
  Value body = Value::object();
  body.set("query", *v.find("query"));
  body.set("count", *v.find("count"));
  Value out = Value::object();
  out.set("allowed", Value(true));
  out.set("query", *v.find("query"));
  out.set("count", *v.find("count"));
  out.set("body", std::move(body));
  return out;
}

Value projectSearch(const Value& request, const Value& policy, const Value& response) {
  Value checked = authorizeSearch(request, policy);
  if (!json::get(checked, "allowed")->as_bool()) return refused("ok", textOf(checked, "reason"));
  const Value* status = json::get(response, "status");
  // A missing or non-numeric status becomes 0 and is then reported as a failure with HTTP 0.
  double code = status && status->is_number() ? status->as_double() : 0;
  // Must come before the range check, which would also catch 429 and give the general message.
  if (code == 429) return refused("ok", "The web search is busy; try again in a minute.");
  if (code < 200 || code >= 300) return refused("ok", "The web search failed (HTTP " + std::to_string(int(code)) + ").");
  Value body = json::get(response, "body") ? *json::get(response, "body") : Value();
  // The reply body may be JSON text or an already decoded value; both end up as a value here.
  if (body.is_string()) {
    auto parsed = json::parse(body.as_string());
    if (!parsed.ok()) return refused("ok", "The web search answered something other than results.");
    body = parsed.value();
  }
  const Value* list = json::get(body, "results");
  if (!list || !list->is_array()) return refused("ok", "The web search answered something other than results.");
  int count = int(json::get(checked, "count")->as_double());
  return searchResult(checked, shownResults(list, count, "title", "snippet"));
}

// Builds the request for a search made with the user's own key. The request is checked first, then
// the key, then the provider name, and the first failure is the one returned.
Result<Value> buildByokSearch(std::string_view provider, const Value& request, std::string_view key) {
  Value v = validateSearch(request);
  if (!json::get(v, "ok")->as_bool()) return wasm::Err{textOf(v, "error")};
  // Trimming lets a key pasted with a trailing newline through; the loop below then refuses
  // blanks, control characters and non-ASCII bytes inside it, since the key goes into a header
  // value.
  std::string k = trimmed(key);
  if (k.empty()) return wasm::Err{"web search refused: no key for " + std::string(provider)};
  for (unsigned char c : k)
    if (c < 0x21 || c > 0x7e) return wasm::Err{"web search refused: the key for " + std::string(provider) + " is not a key"};
  std::string query = textOf(v, "query");
  int count = int(json::get(v, "count")->as_double());
  Value out = Value::object();
  Value headers = Value::object();
  headers.set("Accept", Value("application/json"));
  if (provider == "brave") {
    out.set("url", Value("https://api.search.brave.com/res/v1/web/search?q=" + percent(query) + "&count=" + std::to_string(count)));
    out.set("method", Value("GET"));
    headers.set("X-Subscription-Token", Value(k));
  } else if (provider == "tavily") {
    out.set("url", Value("https://api.tavily.com/search"));
    out.set("method", Value("POST"));
    headers.set("Content-Type", Value("application/json"));
    headers.set("Authorization", Value("Bearer " + k));
    Value body = Value::object();
    body.set("query", Value(query));
    body.set("max_results", Value(count));
    // The body is sent as JSON text, matching the Content-Type header, whereas authorizeSearch
    // hands over its body as a value.
    out.set("body", Value(json::stringify(body)));
  } else {
    return wasm::Err{"web search refused: unknown search provider " + std::string(provider)};
  }
  out.set("headers", std::move(headers));
  return out;
}

// Takes no status, so rule out a failed call first, for instance with classifyByokStatus: an error
// reply that is a JSON object without the expected list would read here as a search that found
// nothing.
Value parseByokSearch(std::string_view provider, std::string_view body, const Value& request) {
  Value v = validateSearch(request);
  // The refusal from validateSearch already has the "ok" and "error" shape this function returns,
  // so it is passed on unchanged.
  if (!json::get(v, "ok")->as_bool()) return v;
  auto parsed = json::parse(body);
  if (!parsed.ok()) return refused("ok", "The search provider answered something other than results.");
  const Value* list = nullptr;
  std::string snippet;
  if (provider == "brave") {
    // Brave nests its list under web.results and calls the snippet "description"; Tavily has the
    // list at the top level and calls it "content".
    const Value* web = json::get(parsed.value(), "web");
    list = web ? json::get(*web, "results") : nullptr;
    snippet = "description";
  } else if (provider == "tavily") {
    list = json::get(parsed.value(), "results");
    snippet = "content";
  } else {
    return refused("ok", "web search refused: unknown search provider " + std::string(provider));
  }
  if (!list) {
    // A provider answers no section at all when nothing matched.
    if (parsed.value().is_object()) return searchResult(v, Value::array());
    return refused("ok", "The search provider answered something other than results.");
  }
  return searchResult(v, shownResults(list, int(json::get(v, "count")->as_double()), "title", snippet));
}

// Sorts an HTTP status into a kind, a retry flag and a message. Only 429 and 500 or above set
// retry; 401, 402 and 403 point to the key or the plan, which another attempt would not change.
// Anything left over, such as 404 or a redirect, is "failed". A success carries no message.
Value classifyByokStatus(std::string_view provider, double status) {
  Value out = Value::object();
  std::string p(provider);
  auto set = [&](bool ok, const char* kind, bool retry, std::string message) {
    out.set("ok", Value(ok));
    out.set("kind", Value(kind));
    out.set("retry", Value(retry));
    if (!message.empty()) out.set("message", Value(std::move(message)));
    return out;
  };
  int s = int(status);
  if (s >= 200 && s < 300) return set(true, "ok", false, "");
  if (s == 401 || s == 403) return set(false, "key", false, "The " + p + " key was refused; check it in Settings.");
  if (s == 402) return set(false, "quota", false, "The " + p + " plan has no searches left.");
  if (s == 429) return set(false, "rate_limited", true, "The search provider is busy (HTTP 429); try again in a minute.");
  if (s >= 500) return set(false, "unavailable", true, "The search provider is unavailable (HTTP " + std::to_string(s) + ").");
  return set(false, "failed", false, "The search provider refused the search (HTTP " + std::to_string(s) + ").");
}

// Turns a forge request into a GET with url and headers, or a refusal. The policy's "forges" can
// be false, which blocks everything, or an array of permitted names; other values set no limit.
// Names and ref are checked before any URL is built.
Value authorizeForge(const Value& request, const Value& policy) {
  auto refuse = [](std::string why) { return refused("allowed", "forge request refused: " + why); };
  if (const Value* f = json::get(policy, "forges"); f && f->is_bool() && !f->as_bool()) return refuse("forges are turned off for Oru");
  std::string forge = textOf(request, "forge"), op = textOf(request, "op"), owner = textOf(request, "owner"),
              repo = textOf(request, "repo"), ref = textOf(request, "ref"), path = textOf(request, "path");
  if (forge != "github" && forge != "gitlab") return refuse("unknown forge" + (forge.empty() ? std::string() : " " + forge));
  if (const Value* allowed = json::get(policy, "forges"); allowed && allowed->is_array()) {
    bool in = false;
    for (const Value& a : allowed->as_array()) in = in || (a.is_string() && a.as_string() == forge);
    if (!in) return refuse(forge + " is not allowed");
  }
  if (!validName(owner, forge == "gitlab")) return refuse("not an owner name");
  if (op != "repos" && !validName(repo, false)) return refuse("not a repository name");
  // Refs are held to the path rules because branch names may contain slashes, as in "feature/x".
  // An empty ref passes and stands for the default branch.
  if (!ref.empty() && (!validPath(ref) || ref.size() > 200)) return refuse("not a branch, tag or commit");
  if (op == "read" && !validPath(path)) return refuse("not a path inside the repository");
  // Unlike a read, a tree request may leave the path empty, which lists the root of the
  // repository.
  if (op == "tree" && !path.empty() && !validPath(path)) return refuse("not a path inside the repository");
  // The entries must equal "owner/repo" exactly, including case, and an empty array permits no
  // repository. The "repos" operation is exempt since it names no repository.
  if (const Value* repos = json::get(policy, "repos"); repos && repos->is_array() && op != "repos") {
    bool in = false;
    for (const Value& r : repos->as_array()) in = in || (r.is_string() && r.as_string() == owner + "/" + repo);
    if (!in) return refuse(owner + "/" + repo + " is not allowed");
  }
  std::string url;
  Value headers = Value::object();
  if (forge == "github") {
    std::string base = "https://api.github.com/repos/" + percent(owner) + "/" + percent(repo);
    std::string at = ref.empty() ? std::string() : "ref=" + percent(ref);
    // The raw media type makes GitHub return the file's content itself instead of JSON around it,
    // which is what projectForge expects for a read.
    headers.set("Accept", Value(op == "read" ? "application/vnd.github.raw+json" : "application/vnd.github+json"));
    if (op == "repos") url = "https://api.github.com/users/" + percent(owner) + "/repos?per_page=50&sort=updated";
    else if (op == "tree") url = base + "/contents" + (path.empty() ? "" : "/" + encodedPath(path)) + (at.empty() ? "" : "?" + at);
    else if (op == "read") url = base + "/contents/" + encodedPath(path) + (at.empty() ? "" : "?" + at);
    else if (op == "log") url = base + "/commits?per_page=20" + (ref.empty() ? "" : "&sha=" + percent(ref)) + (path.empty() ? "" : "&path=" + percent(path));
  } else {
    // GitLab takes the whole project path as one escaped segment: owner "group/sub" and repo "app"
    // give "group%2Fsub%2Fapp". File paths in a read are escaped the same way, hence percent and
    // not encodedPath.
    std::string project = percent(owner + "/" + repo);
    std::string base = "https://gitlab.com/api/v4/projects/" + project + "/repository";
    std::string r = percent(ref.empty() ? "HEAD" : ref);
    headers.set("Accept", Value("application/json"));
    if (op == "repos") url = "https://gitlab.com/api/v4/users/" + percent(owner) + "/projects?per_page=50&order_by=last_activity_at";
    else if (op == "tree") url = base + "/tree?per_page=100&ref=" + r + (path.empty() ? "" : "&path=" + percent(path));
    else if (op == "read") url = base + "/files/" + percent(path) + "/raw?ref=" + r;
    else if (op == "log") url = base + "/commits?per_page=20" + (ref.empty() ? "" : "&ref_name=" + percent(ref)) + (path.empty() ? "" : "&path=" + percent(path));
  }
  // An operation that matched no branch above leaves url empty, so this doubles as the check for
  // unknown operations. A new operation needs a branch for both forges.
  if (url.empty()) return refuse("unknown operation" + (op.empty() ? std::string() : " " + op));
  Value out = Value::object();
  out.set("allowed", Value(true));
  out.set("url", Value(url));
  out.set("method", Value("GET"));
  out.set("headers", std::move(headers));
  return out;
}

// Turns a forge reply into text: a file's content for "read", otherwise one line per entry of a
// JSON list. The body comes as a separate argument and only the status is taken from response.
Value projectForge(const Value& request, const Value& policy, const Value& response, std::string_view body) {
  Value checked = authorizeForge(request, policy);
  if (!json::get(checked, "allowed")->as_bool()) return refused("ok", textOf(checked, "reason"));
  const Value* status = json::get(response, "status");
  double code = status && status->is_number() ? status->as_double() : 0;
  if (code < 200 || code >= 300) {
    // forgeError puts its sentence under "content", so it is moved to "error" here to match the
    // other refusals.
    Value e = forgeError(request, std::to_string(int(code)), body);
    return refused("ok", textOf(e, "content"));
  }
  std::string op = textOf(request, "op"), forge = textOf(request, "forge");
  Value out = Value::object();
  out.set("ok", Value(true));
  if (op == "read") {
    bool cut = false;
    std::string text = web::cutText(web::toUtf8(body, "utf-8"), web::kPageTextLimit, &cut);
    out.set("itemCount", Value(1));
    out.set("truncated", Value(cut));
    out.set("text", Value(std::move(text)));
    return out;
  }
  auto parsed = json::parse(body);
  // A tree request whose path names a file ends here on GitHub, which answers such a path with an
  // object instead of an array.
  if (!parsed.ok() || !parsed.value().is_array()) return refused("ok", "The forge answered something other than a list.");
  std::string lines;
  size_t n = 0;
  for (const Value& item : parsed.value().as_array()) {
    std::string line;
    if (op == "repos") {
      line = textOf(item, forge == "github" ? "full_name" : "path_with_namespace");
      if (std::string d = textOf(item, "description"); !d.empty()) line += " — " + d;
    } else if (op == "tree") {
      std::string type = textOf(item, "type");
      // GitHub marks a directory as "dir" and GitLab as "tree"; either gets a trailing slash so
      // that it stands out from files.
      line = textOf(item, "path") + (type == "dir" || type == "tree" ? "/" : "");
    } else {
      const Value* commit = json::get(item, "commit");
      std::string sha = textOf(item, forge == "github" ? "sha" : "id").substr(0, 10);
      // GitHub keeps the message inside a "commit" object, while GitLab has a "title" on the entry
      // itself. Only the first line is kept; with no newline, find returns npos and substr takes
      // the whole message.
      std::string message = commit ? textOf(*commit, "message") : textOf(item, "title");
      message = message.substr(0, message.find('\n'));
      line = sha + " " + message;
    }
    // An entry that yields no text is left out and not counted, so itemCount matches the lines
    // built.
    if (line.empty()) continue;
    lines += (n ? "\n" : "") + line;
    ++n;
  }
  bool cut = false;
  // Counted before the text is cut, so when truncated is true the text may show fewer entries than
  // this.
  out.set("itemCount", Value(n));
  out.set("text", Value(web::cutText(web::toUtf8(lines, "utf-8"), web::kPageTextLimit, &cut)));
  out.set("truncated", Value(cut));
  return out;
}

// Explains a failed forge call in one sentence, plus whatever the forge itself said. The status is
// text, so an empty one can be shown as "?".
Value forgeError(const Value& request, std::string_view status, std::string_view body) {
  std::string what = textOf(request, "owner") + (textOf(request, "repo").empty() ? "" : "/" + textOf(request, "repo"));
  std::string message;
  if (auto parsed = json::parse(body); parsed.ok()) message = textOf(parsed.value(), "message");
  // When the body is not JSON or has no "message", its own text is used, cut to 200 bytes, so an
  // HTML error page still gives a readable hint.
  if (message.empty()) message = plain(body, 200);
  std::string text;
  // Forges also answer 404 for private repositories the caller may not see, so the text leaves
  // both readings open.
  if (status == "404") text = "The forge has no " + what + (textOf(request, "path").empty() ? "" : " " + textOf(request, "path")) + " (or it is private).";
  else if (status == "401" || status == "403") text = "The forge refused to show " + what + " (HTTP " + std::string(status) + ").";
  else if (status == "429") text = "The forge is limiting requests (HTTP 429); try again later.";
  else text = "The forge request for " + what + " failed (HTTP " + std::string(status.empty() ? "?" : status) + ").";
  if (!message.empty()) text += " It said: " + message;
  Value out = Value::object();
  // Echoes the request's type, or "gitRead" if it has none, and repeats the sentence under
  // context.error.
  out.set("type", Value(textOf(request, "type").empty() ? "gitRead" : textOf(request, "type")));
  out.set("ok", Value(false));
  out.set("content", Value(text));
  Value context = Value::object();
  context.set("error", Value(text));
  out.set("context", std::move(context));
  return out;
}

}  // namespace fg::oru::gates
