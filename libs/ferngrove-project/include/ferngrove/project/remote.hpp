// Git remotes and web origins. Every use of the URL parser in the project
// model goes through remote.cpp, so the checks that depend on how a URL is
// read stay together.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/project/error.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

inline constexpr size_t kMaxRemoteBytes = 2048;

// The URL of a git remote with no credentials, query or fragment, over
// https, http, ssh or git, with a network host; field "repository.remote".
//
// The text is what git is handed, so it must mean to git what it means to
// the WHATWG parser that checked it: a backslash (which the parser reads as
// "/" in http(s) URLs but git and curl do not, so "https://a.example\@b.example/"
// would be checked against one host and cloned from another) and white space
// at either end (which the parser strips and git does not) are refused, and
// the scheme is held in lower case (git finds its transport by the scheme's
// exact text). A host that begins with "-" is refused too, since ssh would
// read it as an option. Everything else is held as given.
class SanitizedRemote {
 public:
  static ProjectResult<SanitizedRemote> parse(std::string text);

  const std::string& str() const { return text_; }
  support::json::Value to_json() const { return support::json::Value(text_); }
  bool operator==(const SanitizedRemote& o) const { return text_ == o.text_; }
  std::strong_ordering operator<=>(const SanitizedRemote& o) const { return text_.compare(o.text_) <=> 0; }

 private:
  explicit SanitizedRemote(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The ASCII serialisation of the origin of an http or https URL with a host
// ("https://example.com", ":port" only when not the default); none otherwise.
std::optional<std::string> http_origin(std::string_view text);
inline std::optional<std::string> remote_origin(const SanitizedRemote& remote) { return http_origin(remote.str()); }

// The pieces of a URL the project model looks at, as the WHATWG parser
// gives them. Only for the model's own checks (remotes, API endpoints).
struct UrlParts {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: lower case, IDNA to ASCII, IPv6 in brackets
  std::optional<uint16_t> port;     // none when absent or the scheme's default
  std::vector<std::string> path_segments;  // empty for an opaque path
  bool has_query = false;
  bool has_fragment = false;
};
// An absolute URL, no base; the error is the parser's description.
support::Result<UrlParts> parse_url_parts(std::string_view text);

}  // namespace ferngrove::project
