/*
 * Tests how embedded front-end files are served: which file answers a request path, with what
 * type, and with which content security policy. A Site packs in-memory files into a table and
 * builds a context on it; the tests then call serve and compare the response. Where nonces matter,
 * a counting source makes them predictable, and directive() takes a policy apart so the sent one
 * can be held against the configured one. The last test uses the real embedded front end and is
 * skipped when the build has none.
 */
#include "ferngrove/context/serve.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ferngrove/embed/builder.hpp"

namespace {

using namespace ferngrove::context;
using ferngrove::embed::BuiltTable;
using ferngrove::embed::csp_sha256;
using ferngrove::embed::SourceFile;

// The length comes from the view, so content with zero bytes needs an explicit size. The font
// below passes 7; as a plain literal it would end at the first zero, after four bytes.
SourceFile file(std::string path, std::string_view content) {
  return {std::move(path), std::vector<uint8_t>(content.begin(), content.end())};
}

constexpr std::string_view kAppJs = "console.log('app');\n";
// Mixes one inline script without a nonce, which has to be allowed by its hash, with two scripts
// and a style that carry placeholders. The style stands first in the page, which shows that nonces
// are not numbered in plain page order.
constexpr std::string_view kPenTest =
    "<html><head><style nonce=\"__FERNGROVE_STYLE_NONCE__\">canvas{}</style></head><body>"
    "<script>pen()</script>"
    "<script nonce=\"__FERNGROVE_SCRIPT_NONCE__\">a()</script>"
    "<script nonce=\"__FERNGROVE_SCRIPT_NONCE__\">b()</script></body></html>";

// A small front end with a context around it; each test may change either.
struct Site {
  // Owns the bytes that files only views. Being declared first it is destroyed last, after the
  // view and the context that depend on it.
  std::unique_ptr<BuiltTable> table;
  // The context keeps the address of the table view it was built from, so a Site has to stay where
  // it was constructed.
  EmbeddedFiles files;
  ApplicationContext ctx;

  explicit Site(std::vector<SourceFile> sources) {
    // Lets a test list its files in any order while the table builder receives them sorted by
    // path.
    std::sort(sources.begin(), sources.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    auto t = ferngrove::embed::build_table(std::move(sources), {});
    EXPECT_TRUE(t.ok());
    table = std::move(t).value();
    files = table->view();
    auto c = build_application_context(files, {}, {});
    EXPECT_TRUE(c.ok());
    ctx = std::move(c).value();
  }
  // Overwrites the stored bytes without changing their number, so the file is still listed but can
  // no longer be read back. The path must match exactly, leading slash included; an unknown one
  // changes nothing.
  void corrupt(std::string_view path) {
    for (size_t i = 0; i < table->paths.size(); ++i)
      if (table->paths[i] == path)
        for (auto& b : table->stored[i]) b = 0xff;  // in place: the views stay valid
  }
};

// Chosen to reach the different lookups: docs has an index page and fonts has none, guide is found
// by adding ".html", two names need percent-decoding, and noext can be typed only by its leading
// bytes.
std::vector<SourceFile> standard_files() {
  return {
      file("/index.html", "<html><head><script type=\"module\" src=\"/assets/app.js\"></script>"
                          "</head><body><div id=\"root\"></div></body></html>"),
      file("/pen-test.html", kPenTest),
      file("/guide.html", "<p>guide</p>"),
      file("/docs/index.html", "<p>docs</p>"),
      file("/assets/app.js", kAppJs),
      file("/assets/worker.mjs", "postMessage(1)"),
      file("/assets/style.css", "p{}"),
      file("/fonts/a.woff2", std::string_view("wOF2\0\1\2", 7)),
      file("/my file.txt", "spaced"),
      file("/caf\u00e9.txt", "accent"),
      file("/noext", "\x89PNG\r\n\x1a\n...."),
      file("/engine.wasm", std::string_view("\0asm\1\0\0\0", 8)),
  };
}

// The counter is shared, so copies of the returned function continue one sequence. Each new source
// starts again at "n1".
NonceSource counting_nonces() {
  auto n = std::make_shared<int>(0);
  return [n] { return "n" + std::to_string(++*n); };
}

std::string body(const ServedResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// Returns the sources of one directive: "script-src" in "img-src *; script-src 'self' blob:" gives
// 'self' and blob:. The result is empty when the directive is missing or has no sources. It
// expects the "; " separator and lower-case names that serve writes.
std::vector<std::string> directive(const std::string& policy, std::string_view name) {
  size_t start = 0;
  while (start < policy.size()) {
    size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    const std::string d = policy.substr(start, end - start);
    // The added space keeps "script-src" from matching a longer name such as "script-src-elem".
    if (d.rfind(std::string(name) + " ", 0) == 0) {
      std::vector<std::string> sources;
      size_t p = name.size() + 1;
      // After the last source q is d.size(), so p becomes d.size() + 1 and the loop ends.
      while (p <= d.size()) {
        size_t q = d.find(' ', p);
        if (q == std::string::npos) q = d.size();
        sources.push_back(d.substr(p, q - p));
        p = q + 1;
      }
      return sources;
    }
    start = end + 2;
  }
  return {};
}

TEST(Serve, ResolvesPathsWithFallbacksAndTypesFromTheServedFile) {
  Site site(standard_files());
  struct Case {
    std::string request;
    std::string resolved;
    std::string mime;
  };
  const std::vector<Case> cases = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/pen-test", "/pen-test.html", "text/html"},
      {"/guide", "/guide.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/fonts/", "/index.html", "text/html"},
      {"/fonts/a.woff2", "/fonts/a.woff2", "font/woff2"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/worker.mjs", "/assets/worker.mjs", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/engine.wasm", "/engine.wasm", "application/wasm"},
      // A missing script is answered by the main page, typed as the page.
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/notes/123/edit", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/Assets/App.js", "/index.html", "text/html"},
      {"/my%20file.txt", "/my file.txt", "text/plain"},
      {"/my file.txt", "/my file.txt", "text/plain"},
      {"/caf%C3%A9.txt", "/caf\u00e9.txt", "text/plain"},
      {"/caf%c3%a9.txt", "/caf\u00e9.txt", "text/plain"},
      {"/caf%E9.txt", "/index.html", "text/html"},  // not UTF-8: a replacement character
      {"/noext", "/noext", "image/png"},           // no extension: known by its bytes
      {"/assets/app.js?v=3", "/assets/app.js", "text/javascript"},
      {"/assets/app.js#top", "/assets/app.js", "text/javascript"},
      {"/%2Fassets/app.js", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    const ServedResponse r = serve(site.ctx, c.request, counting_nonces());
    // The fallback to the main page also answers 200, so only resolved_path tells a found file
    // from a missing one.
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.resolved_path, c.resolved) << c.request;
    EXPECT_EQ(r.mime, c.mime) << c.request;
    // The policy header must be there for HTML and absent for everything else.
    EXPECT_EQ(r.header("content-security-policy") != nullptr, c.mime == "text/html") << c.request;
  }
}

TEST(Serve, NonPagesAreSentAsStored) {
  Site site(standard_files());
  const ServedResponse js = serve(site.ctx, "/assets/app.js");
  EXPECT_EQ(body(js), kAppJs);
  EXPECT_TRUE(js.headers.empty());
  const ServedResponse font = serve(site.ctx, "/fonts/a.woff2");
  // The explicit size makes the comparison cover the bytes after the embedded zero.
  EXPECT_EQ(body(font), std::string("wOF2\0\1\2", 7));
}

TEST(Serve, MainPageCarriesThePolicyWidenedByEveryScriptHash) {
  Site site(standard_files());
  const ServedResponse r = serve(site.ctx, "/", counting_nonces());
  const std::string* csp = r.header("Content-Security-Policy");
  ASSERT_NE(csp, nullptr);
  const std::string& configured = *site.ctx.config.security.csp;

  auto script = directive(*csp, "script-src");
  auto base = directive(configured, "script-src");
  // Two additions for the two script files of the site, app.js and worker.mjs, in path order. The
  // inline script of pen-test.html is not counted, since its hash belongs to that page alone.
  ASSERT_EQ(script.size(), base.size() + 2);
  EXPECT_TRUE(std::equal(base.begin(), base.end(), script.begin()));
  EXPECT_EQ(script[base.size()], csp_sha256(kAppJs));
  EXPECT_EQ(script[base.size() + 1], csp_sha256("postMessage(1)"));
  // No nonce on a page without placeholders; the other directives stand.
  EXPECT_EQ(csp->find("'nonce-"), std::string::npos);
  for (std::string_view d : {"default-src", "style-src", "img-src", "connect-src", "media-src",
                             "object-src", "frame-src", "worker-src", "manifest-src"})
    EXPECT_EQ(directive(*csp, d), directive(configured, d)) << d;
  EXPECT_NE(body(r).find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(Serve, PagePlaceholdersBecomeFreshNoncesInThePolicy) {
  Site site(standard_files());
  const ServedResponse r = serve(site.ctx, "/pen-test", counting_nonces());
  const std::string page = body(r);
  // Script placeholders first in page order, then style placeholders.
  EXPECT_EQ(page.find("__FERNGROVE_"), std::string::npos);
  // The scripts take n1 and n2, and the style gets n3 although it comes earlier in the page.
  EXPECT_NE(page.find("<script nonce=\"n1\">a()</script>"), std::string::npos);
  EXPECT_NE(page.find("<script nonce=\"n2\">b()</script>"), std::string::npos);
  EXPECT_NE(page.find("<style nonce=\"n3\">"), std::string::npos);

  ASSERT_NE(r.header("content-security-policy"), nullptr);
  const std::string& csp = *r.header("content-security-policy");
  const auto script = directive(csp, "script-src");
  const auto style = directive(csp, "style-src");
  const auto base_script = directive(*site.ctx.config.security.csp, "script-src");
  const auto base_style = directive(*site.ctx.config.security.csp, "style-src");
  // Global hashes, the page's own inline-script hash, then its nonces.
  ASSERT_EQ(script.size(), base_script.size() + 5);
  // Five sources were added: two file hashes, one inline hash and two nonces. Offset 2 is
  // therefore the first one that belongs to this page.
  EXPECT_EQ(script[base_script.size() + 2], csp_sha256("pen()"));
  EXPECT_EQ(script[base_script.size() + 3], "'nonce-n1'");
  EXPECT_EQ(script[base_script.size() + 4], "'nonce-n2'");
  // The style adds only its nonce, with no hash beside it.
  ASSERT_EQ(style.size(), base_style.size() + 1);
  EXPECT_EQ(style.back(), "'nonce-n3'");

  // Every request gets its own nonces.
  const ServedResponse again = serve(site.ctx, "/pen-test.html");
  // This request uses the default nonce source. A new counting source would start at n1 again and
  // could not show that the values differ.
  EXPECT_EQ(body(again).find("nonce=\"n1\""), std::string::npos);
  const auto n1 = random_nonce(), n2 = random_nonce();
  EXPECT_NE(n1, n2);
  EXPECT_EQ(n1.size(), 24u);
}

// An empty nonce still removes the placeholder from the page, but no nonce source is added to the
// policy for it.
TEST(Serve, WithoutANonceThePlaceholderAllowsNothing) {
  Site site(standard_files());
  const ServedResponse r = serve(site.ctx, "/pen-test.html", [] { return std::string(); });
  EXPECT_EQ(body(r).find("__FERNGROVE_"), std::string::npos);
  EXPECT_EQ(r.header("content-security-policy")->find("'nonce-"), std::string::npos);
}

TEST(Serve, ExemptDirectivesStayAsConfigured) {
  Site site(standard_files());
  site.ctx.config.security.exempt_directives = {"script-src"};
  const ServedResponse r = serve(site.ctx, "/pen-test.html", counting_nonces());
  ASSERT_NE(r.header("content-security-policy"), nullptr);
  const std::string& csp = *r.header("content-security-policy");
  EXPECT_EQ(directive(csp, "script-src"), directive(*site.ctx.config.security.csp, "script-src"));
  // The two script placeholders still use up n1 and n2 although script-src stays untouched, so the
  // style gets n3.
  EXPECT_EQ(directive(csp, "style-src").back(), "'nonce-n3'");
}

TEST(Serve, PolicyWidening) {
  // The script hash is listed twice on purpose: the widened policy below holds it once.
  const std::vector<HashItem> items = {{HashKind::Script, "'sha256-A'"}, {HashKind::Style, "'sha256-B'"},
                                       {HashKind::Script, "'sha256-A'"}};
  // A missing directive starts from default-src, so widening never narrows.
  EXPECT_EQ(widen_policy("default-src 'self' blob:; img-src *", items, {"x"}, {}, {}),
            "default-src 'self' blob:; img-src *; script-src 'self' blob: 'sha256-A' 'nonce-x'; "
            "style-src 'self' blob: 'sha256-B'");
  // Names are lowered, and extra spaces and empty directives are dropped. Browsers ignore 'none'
  // when another source stands beside it, so the nonce takes effect.
  EXPECT_EQ(widen_policy("  Script-Src  'self' ;;style-src 'none'", {}, {}, {"y"}, {}),
            "script-src 'self'; style-src 'none' 'nonce-y'");
  // An exempt directive that is missing is not created either, so no style-src appears.
  EXPECT_EQ(widen_policy("script-src 'self'", items, {}, {}, {"script-src", "style-src"}),
            "script-src 'self'");
}

// With no main page to fall back on, a miss becomes 404. The message names the normalised path, so
// "/" is reported as index.html, while files that exist are still served.
TEST(Serve, WithoutAMainPageTheRequestFails) {
  Site site({file("/assets/app.js", kAppJs)});
  const ServedResponse r = serve(site.ctx, "/nowhere");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body(r), "asset not found: nowhere");
  EXPECT_EQ(body(serve(site.ctx, "/")), "asset not found: index.html");
  EXPECT_EQ(serve(site.ctx, "/assets/app.js").status, 200);
}

// A file that cannot be read back counts as missing. Once the main page is damaged as well nothing
// is left to serve, and the error names the requested path, not the fallback.
TEST(Serve, CorruptFilesFallBackLikeMissingOnes) {
  Site site(standard_files());
  site.corrupt("/guide.html");
  EXPECT_EQ(serve(site.ctx, "/guide").resolved_path, "/index.html");
  site.corrupt("/index.html");
  const ServedResponse r = serve(site.ctx, "/guide");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body(r), "asset not found: guide");
}

TEST(Serve, PagesWithInvalidUtf8AreStillServed) {
  Site site({file("/index.html", "<p>bad \xff\xfe byte \xe2\x82</p>")});
  const ServedResponse r = serve(site.ctx, "/");
  EXPECT_EQ(r.status, 200);
  // 0xFF and 0xFE can never occur in UTF-8 and are replaced one by one. E2 82 is the start of a
  // three-byte character that breaks off, and the pair becomes a single replacement.
  EXPECT_EQ(body(r), "<p>bad \xEF\xBF\xBD\xEF\xBF\xBD byte \xEF\xBF\xBD</p>");
  EXPECT_NE(r.header("content-security-policy"), nullptr);
}

// Only an empty path stands for the main page, so "//" gives an empty string and not index.html.
// Incomplete or non-hex escapes stay as written. The bytes ED A0 80 would encode a surrogate,
// which UTF-8 forbids, so each of the three is replaced separately.
TEST(Serve, RequestPathNormalisation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "index.html"},          {"/", "index.html"},       {"//", ""},
      {"/a/b/", "a/b"},            {"/a%2", "a%2"},           {"/a%zz", "a%zz"},
      {"/%41%42", "AB"},           {"/%F0%9F%8C%BF", "\U0001F33F"},
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate
      {"/?q=1", "index.html"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_request_path(in), out) << in;
}

TEST(Serve, BuiltFrontEndServesItsMainPage) {
  if (!FG_FRONT_END_EMBEDDED) GTEST_SKIP() << "this build embeds no front end";
  auto ctx = build_application_context(embedded_front_end(), {}, {});
  ASSERT_TRUE(ctx.ok());
  const ServedResponse r = serve(*ctx, "/");
  EXPECT_EQ(r.resolved_path, "/index.html");
  EXPECT_NE(body(r).find("id=\"root\""), std::string::npos);
  ASSERT_NE(r.header("content-security-policy"), nullptr);
  const std::string& csp = *r.header("content-security-policy");
  // Every script hash recorded at build time must reach the policy, or the browser would block
  // that script.
  for (const HashItem& h : embedded_front_end().script_hashes)
    EXPECT_NE(csp.find(h.text), std::string::npos) << h.text;
  EXPECT_EQ(serve(*ctx, "/some/route").resolved_path, "/index.html");

  // Every file the page asks for is in the table itself, not answered by
  // the fallback.
  const std::string page = body(r);
  // Counts the references checked, so that the loops cannot pass by finding none.
  size_t refs = 0;
  for (std::string_view attr : {"src=\"", "href=\""}) {
    for (size_t pos = page.find(attr); pos != std::string::npos; pos = page.find(attr, pos + 1)) {
      const size_t start = pos + attr.size();
      // The value runs from after the opening quote to the next one: src="/a.js" gives /a.js.
      const std::string ref = page.substr(start, page.find('"', start) - start);
      // Only root-relative references are looked up; relative ones and full URLs are passed over.
      if (ref.empty() || ref[0] != '/') continue;
      ++refs;
      const ServedResponse asset = serve(*ctx, ref);
      EXPECT_EQ(asset.resolved_path, ref);
      if (ref.size() > 3 && ref.substr(ref.size() - 3) == ".js") {
        EXPECT_EQ(asset.mime, "text/javascript") << ref;
      }
    }
  }
  EXPECT_GE(refs, 1u);
}

}  // namespace
