/*
 * Checks the URL of a git remote and derives an origin or a repository alias from URLs.
 * parse_url_parts is the shared step that copies a parsed URL into plain parts.
 * SanitizedRemote::parse applies the rules of check_remote to it, then lowers the scheme and keeps
 * the text. http_origin and from_remote parse their text again, and a failure there gives no
 * origin or an empty alias candidate instead of an error.
 */
#include "ferngrove/project/remote.hpp"

#include "ferngrove/project/names.hpp"
#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::project {
namespace {

constexpr std::string_view kRemoteField = "repository.remote";

ProjectStatus remote_fail(std::string_view message) {
  return support::Err{ProjectError::invalid(kRemoteField, message)};
}

// The caller owns storage, and parts_out points into it, so it must not outlive it. parts_out is
// set only on success.
ProjectStatus check_remote(std::string_view text, const UrlParts*& parts_out, UrlParts& storage) {
  // The minimum of 1 also protects front() and back() below, which are undefined on empty text.
  FG_CHECK(bounded_text(kRemoteField, text, 1, kMaxRemoteBytes));
  // These tests look at the raw text because that text, not the parser's reading of it, is what
  // the remote keeps.
  if (has_control_character(text)) return remote_fail("control characters are forbidden");
  if (text.find('\\') != std::string_view::npos) return remote_fail("backslashes are forbidden");
  if (text.front() == ' ' || text.back() == ' ') return remote_fail("must not begin or end with white space");
  auto parsed = parse_url_parts(text);
  if (!parsed.ok()) return remote_fail("invalid URL: " + parsed.error());
  storage = std::move(parsed).value();
  const UrlParts& u = storage;
  if (u.scheme != "https" && u.scheme != "http" && u.scheme != "ssh" && u.scheme != "git") {
    return remote_fail("only https, http, ssh, and git URLs are supported");
  }
  if (!u.username.empty() || !u.password.empty()) return remote_fail("userinfo and credentials are forbidden");
  if (u.has_query || u.has_fragment) return remote_fail("query strings and fragments are forbidden");
  if (!u.host) return remote_fail("a network host is required");
  // git hands an ssh host to ssh as an argument: "-oProxyCommand=..." would
  // be read as an option. git refuses these itself; so do we, before git runs.
  if (u.host->starts_with('-')) return remote_fail("the host must not begin with '-'");
  parts_out = &storage;
  return support::ok_unit;
}

}  // namespace

support::Result<UrlParts> parse_url_parts(std::string_view text) {
  auto parsed = support::url::parse(text);
  if (!parsed.ok()) return support::Err{std::move(parsed).error()};
  const support::url::Url& u = parsed.value();
  UrlParts p;
  p.scheme = u.scheme();
  p.username = u.username();
  p.password = u.password();
  // An empty host ("ssh:///srv/repo") names no server to reach.
  if (u.host_kind() != support::url::HostKind::None && u.host_kind() != support::url::HostKind::Empty) {
    p.host = u.host();
  }
  p.port = u.port();
  // A URL with an opaque path has no segments to list, so path_segments stays empty for it.
  if (!u.has_opaque_path()) p.path_segments = u.path_segments();
  p.has_query = u.query().has_value();
  p.has_fragment = u.fragment().has_value();
  return p;
}

ProjectResult<SanitizedRemote> SanitizedRemote::parse(std::string text) {
  const UrlParts* parts = nullptr;
  UrlParts storage;
  FG_CHECK(check_remote(text, parts, storage));
  // The scheme is the text before the first ":" (the parser accepted it, so
  // it is ASCII); git matches it case-sensitively.
  for (char& c : text) {
    if (c == ':') break;
    c = support::ascii::lower(c);
  }
  return SanitizedRemote(std::move(text));
}

std::optional<std::string> http_origin(std::string_view text) {
  auto parsed = parse_url_parts(text);
  if (!parsed.ok()) return std::nullopt;
  const UrlParts& u = parsed.value();
  if ((u.scheme != "http" && u.scheme != "https") || !u.host) return std::nullopt;
  std::string origin = u.scheme + "://" + *u.host;
  if (u.port) origin += ":" + std::to_string(*u.port);
  return origin;
}

RepositoryAlias RepositoryAlias::from_remote(const SanitizedRemote& remote) {
  std::string candidate;
  if (auto parsed = parse_url_parts(remote.str()); parsed.ok()) {
    for (const std::string& seg : parsed.value().path_segments) {
      if (!seg.empty()) candidate = seg;
    }
  }
  if (candidate.size() >= 4 && std::string_view(candidate).ends_with(".git")) {
    candidate.resize(candidate.size() - 4);
  }
  // The candidate may be empty here, when the path has no named segment or is just ".git", so
  // derive has to cope with empty text.
  return derive(candidate);
}

}  // namespace ferngrove::project
