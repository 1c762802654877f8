/*
 * Pins the contents of the built application context, from identity and windows to security
 * policy, plugins, icon and access rules, and checks the semantic version parser. The context
 * tests share one object that built() assembles on first use from the embedded front end and fixed
 * lists of scripts and commands. Values are mostly compared exactly, so a deliberate change of
 * configuration has to be repeated here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ferngrove/context/context.hpp"
#include "ferngrove/context/settings.hpp"
#include "ferngrove/support/base64.hpp"

namespace {

using namespace ferngrove::context;
namespace json = ferngrove::support::json;

// The context is a function-local static, so it is built once and later calls return the same
// object. The two arrays are static as well, which keeps the views passed to the builder valid for
// as long as the context lives.
const ApplicationContext& built() {
  static const std::string_view scripts[] = {"core()", "deepLink()", "http()", "notification()",
                                             "process()", "shell()", "updater()"};
  static const std::string_view page_commands[] = {"window_open", "print_document"};
  static const ApplicationContext ctx = [] {
    auto r = build_application_context(embedded_front_end(), scripts, page_commands);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return std::move(r).value();
  }();
  return ctx;
}

// Keeps empty pieces, so n separators give n + 1 parts: "a;b;" split at ";" gives "a", "b" and "".
// The separator must not be empty, because the search would then never move forward.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0, pos;
  while ((pos = s.find(sep, start)) != std::string::npos) {
    out.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

TEST(Manifest, IdentityAndPackage) {
  const ApplicationContext& ctx = built();
  const ApplicationConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "ferngrove");
  EXPECT_EQ(c.version, "2.11.0");
  // Reverse-domain, three labels, ends in ".desktop" and so not ".dev".
  const auto labels = split(c.identifier, ".");
  // An ASSERT, because labels[2] is read below.
  ASSERT_EQ(labels.size(), 3u) << c.identifier;
  for (const auto& l : labels) EXPECT_FALSE(l.empty());
  EXPECT_EQ(labels[2], "desktop");
  EXPECT_NE(c.identifier.substr(c.identifier.size() - 4), ".dev");

  EXPECT_EQ(ctx.package.name, "ferngrove");
  EXPECT_EQ(ctx.package.lib_name, "ferngrove");
  EXPECT_EQ(ctx.package.version, (SemVer{2, 11, 0, "", ""}));
  // With start position 0, rfind can match only at the beginning, so this is a prefix test. The
  // next check requires some text after the prefix.
  EXPECT_EQ(ctx.package.description.rfind("ferngrove \u2014 ", 0), 0u) << ctx.package.description;
  EXPECT_GT(ctx.package.description.size(), std::string("ferngrove \u2014 ").size());
  EXPECT_FALSE(ctx.package.authors.empty());
}

TEST(Manifest, BuildPathsIconsAndDevServer) {
  const ApplicationConfig& c = built().config;
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.build.dev_url.scheme(), "http");
  EXPECT_EQ(c.build.dev_url.host(), "localhost");
  EXPECT_EQ(c.build.dev_url.port(), 4001);
  EXPECT_EQ(c.build.dev_url.pathname(), "/");
  EXPECT_EQ(c.build.dev_url.href(), "http://localhost:4001/");
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  EXPECT_TRUE(c.global_api_object);
}

TEST(Manifest, MainWindow) {
  const ApplicationConfig& c = built().config;
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSettings* w = c.window("main");
  // Stops the test here, since the pointer is dereferenced from the next line on.
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "ferngrove");
  EXPECT_EQ(w->width, 1200);
  EXPECT_EQ(w->height, 800);
  EXPECT_EQ(w->min_width, 800);
  EXPECT_EQ(w->min_height, 600);
  EXPECT_FALSE(w->max_width || w->max_height || w->x || w->y);
  EXPECT_FALSE(w->drag_drop_enabled);
  EXPECT_TRUE(w->create && w->resizable && w->maximizable && w->minimizable && w->closable &&
              w->visible && w->decorations && w->focus);
  EXPECT_FALSE(w->center || w->fullscreen || w->maximized || w->transparent);
  // Labels of this form are handed out at run time by open_window, so the configuration must not
  // know them.
  EXPECT_EQ(c.window("w-1"), nullptr);
}

TEST(Manifest, ContentSecurityPolicy) {
  const SecuritySettings& s = built().config.security;
  ASSERT_TRUE(s.csp);
  // The exact length also catches edits in the directives that are not compared in full below,
  // such as img-src or worker-src, as long as the length changes.
  EXPECT_EQ(s.csp->size(), 683u);
  EXPECT_FALSE(s.dev_csp);
  EXPECT_TRUE(s.exempt_directives.empty());
  const auto directives = split(*s.csp, "; ");
  // Thirteen parts mean twelve separators and none at the end, because a trailing "; " would add
  // an empty fourteenth part. The fixed indices below rely on this count.
  ASSERT_EQ(directives.size(), 13u);
  const std::vector<std::string> names = {"default-src", "script-src", "style-src", "font-src",
                                          "img-src", "connect-src", "media-src", "object-src",
                                          "base-uri", "form-action", "frame-src", "worker-src",
                                          "manifest-src"};
  // Pins the order too, so that directives[1] really is script-src and directives[10] is
  // frame-src.
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(split(directives[i], " ")[0], names[i]) << i;
  using namespace settings;
  const std::string g(kGoogleSignInOrigin), a(kAppleSignInScriptOrigin), cf(kChallengeOrigin);
  EXPECT_EQ(directives[1], "script-src 'self' 'wasm-unsafe-eval' blob: " + g + " " + a + " " + cf);
  EXPECT_EQ(directives[2], "style-src 'self' 'unsafe-inline' " + std::string(kWebFontStyleOrigin) + " " + g);
  EXPECT_EQ(directives[3], "font-src 'self' data: " + std::string(kWebFontFileOrigin));
  EXPECT_EQ(directives[5], "connect-src 'self' ipc://localhost https: http: wss: ws:");
  EXPECT_EQ(directives[6], "media-src 'self' blob: https: fgmedia: http://fgmedia.localhost http://127.0.0.1:*");
  EXPECT_EQ(directives[7], "object-src 'none'");
  EXPECT_EQ(directives[10], "frame-src 'self' " + g + " " + a + " " + cf);
  // No evaluation of text as code, no inline script without a hash.
  EXPECT_EQ(s.csp->find("'unsafe-eval'"), std::string::npos);
  // Searched in script-src alone, because style-src does allow inline styles. The search for
  // 'unsafe-eval' covers the whole policy and includes the opening quote, so 'wasm-unsafe-eval'
  // does not match it.
  EXPECT_EQ(directives[1].find("'unsafe-inline'"), std::string::npos);
}

TEST(Manifest, PluginSettings) {
  const PluginSettings& p = built().config.plugins;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(json::write(p.at("deep-link")), R"({"desktop":{"schemes":["ferngrove"]},"mobile":[]})");

  const json::Value& u = p.at("updater");
  EXPECT_EQ(json::write(*u.find("endpoints")),
            "[\"https://" + std::string(settings::kReleaseHost) +
                "/latest/update-{{target}}-{{arch}}.json\"]");
  EXPECT_EQ(json::write(*u.find("windows")), R"({"installMode":"passive"})");
  // A minisign public-key file: a comment naming the key id, then the key.
  const std::string& pubkey = u.find("pubkey")->as_string();
  // Base64 turns four characters into at most three bytes, so these 152 hold at most 38 * 3 = 114.
  EXPECT_EQ(pubkey.size(), 152u);
  auto file = ferngrove::support::base64::decode(pubkey);
  ASSERT_TRUE(file.ok());
  const std::string text(file->begin(), file->end());
  const auto lines = split(text, "\n");
  // The empty third part comes from the line break that ends the key line. Without that break
  // there would be two parts.
  ASSERT_EQ(lines.size(), 3u);  // two lines and the final break
  EXPECT_EQ(lines[0].rfind("untrusted comment: minisign public key ", 0), 0u);
  auto key = ferngrove::support::base64::decode(lines[1]);
  ASSERT_TRUE(key.ok());
  // 2 + 8 + 32 bytes, in the order named.
  EXPECT_EQ(key->size(), 42u);  // "Ed", key id, public key
  EXPECT_EQ(lines[2], "");
}

TEST(Manifest, IconScriptsFilesAndAccess) {
  const ApplicationContext& ctx = built();
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 * 32 pixels at four bytes each make 4096, and the loop below indexes that far.
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < 4096; i += 4) {
    // The fourth byte of a pixel is its alpha, so the whole icon must be opaque.
    EXPECT_EQ(ctx.default_window_icon.rgba[i + 3], 255) << "pixel " << i / 4;
    const auto* p = &ctx.default_window_icon.rgba[i];
    // Packs the three colour bytes into one number so that the set counts distinct colours: 255,
    // 128, 0 becomes 0xFF8000.
    colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
  }
  EXPECT_GT(colours.size(), 3u);  // a drawing, not a flat square

  ASSERT_EQ(ctx.scripts.size(), 7u);
  EXPECT_EQ(ctx.scripts.front(), "core()");
  EXPECT_EQ(ctx.scripts.back(), "updater()");
  // Compares addresses: the context points at the embedded table itself and not at a copy.
  EXPECT_EQ(ctx.files, &embedded_front_end());

  // The context carries the resolved access rules (their contents are
  // checked by the access-rule tests), granting the page commands it was
  // given and no other of the application's own.
  EXPECT_TRUE(ctx.access.application_manifest_present);
  std::set<std::string> own;
  // Plugin commands carry the "plugin:" prefix and are left out. What remains must be exactly the
  // two names given in built().
  for (const auto& [name, grants] : ctx.access.allowed_commands)
    if (name.rfind("plugin:", 0) != 0) own.insert(name);
  EXPECT_EQ(own, (std::set<std::string>{"print_document", "window_open"}));
  EXPECT_TRUE(ctx.access.denied_commands.empty());
}

// Leading zeros are refused in the three numbers and in a numeric pre-release part, yet allowed in
// build metadata: "1.2.3-01" fails while "1.2.3+001" passes. The twenty-digit patch number exceeds
// 64 bits and must be an error instead of wrapping round.
TEST(Manifest, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
    SemVer v;
  };
  const std::vector<Case> cases = {
      {"2.11.0", true, {2, 11, 0, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"1.2.3-rc.1+build.5", true, {1, 2, 3, "rc.1", "build.5"}},
      {"1.2.3+001", true, {1, 2, 3, "", "001"}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.2.3-01", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3-a..b", false, {}},
      {"v1.2.3", false, {}},
      {"", false, {}},
      {"1.2.99999999999999999999", false, {}},
  };
  for (const Case& c : cases) {
    auto r = parse_semver(c.text);
    // An ASSERT, so that neither the value nor the error is read from a result in the other state.
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(*r, c.v) << c.text;
    else EXPECT_EQ(r.error(), std::string("invalid semantic version: ") + c.text);
  }
}

}  // namespace
