/*
 * Turns an API endpoint into an environment and the environment into a folder under the user's
 * home, and converts workspace reports and reveal targets to or from JSON. An environment is
 * either production or known by a slug made from the endpoint's host and port, and that choice
 * decides where the folder lies. A workspace report writes its repositories and issues through
 * their own to_json. A reveal target may arrive as a tagged object or as an array, and both forms
 * look up the tag in reveal_kind.
 */
#include "ferngrove/project/workspace.hpp"

#include "ferngrove/project/document.hpp"
#include "ferngrove/project/remote.hpp"
#include "ferngrove/support/ascii.hpp"

namespace ferngrove::project {
namespace json = support::json;

namespace {

constexpr std::string_view kEndpointField = "api endpoint";

ProjectError endpoint_error(std::string_view message) { return ProjectError::invalid(kEndpointField, message); }

}  // namespace

// The static empty string lets an environment without a slug return a reference that stays valid
// after the call.
const std::string& OruEnvironment::slug() const {
  static const std::string empty;
  return slug_ ? *slug_ : empty;
}

// Only the scheme, credentials, host and port are looked at; a path in the endpoint does not
// affect the environment.
ProjectResult<OruEnvironment> OruEnvironment::for_api_endpoint(std::string_view endpoint) {
  auto parsed = parse_url_parts(trim_unicode_white_space(endpoint));
  if (!parsed.ok()) return support::Err{endpoint_error("invalid URL: " + parsed.error())};
  const UrlParts& u = parsed.value();
  if (u.scheme != "http" && u.scheme != "https") return support::Err{endpoint_error("must be an http or https URL")};
  if (!u.username.empty() || !u.password.empty()) return support::Err{endpoint_error("credentials are forbidden")};
  if (!u.host) return support::Err{endpoint_error("a host is required")};
  // Trailing dots and letter case go before any comparison, so `API.Example.org.` and
  // `api.example.org` give the same environment.
  std::string host = *u.host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  support::ascii::lower_in_place(host);
  // Production needs https and no port in the parsed URL; the same host over http falls through
  // and gets a slug like any other.
  if (u.scheme == "https" && !u.port) {
    for (std::string_view p : kProductionApiHosts) {
      if (host == p) return production();
    }
  }
  if (host == "[::1]" || host == "127.0.0.1") host = "localhost";
  std::string slug = slugify(host);
  if (slug.empty()) return support::Err{endpoint_error("the host has no usable characters")};
  if (u.port) slug += "-" + std::to_string(*u.port);
  // Checked after the port is appended, so the limit holds for the whole slug.
  if (slug.size() > kMaxEnvironmentSlugBytes) {
    return support::Err{
        endpoint_error("the host is longer than " + std::to_string(kMaxEnvironmentSlugBytes) + " characters")};
  }
  return OruEnvironment(std::move(slug));
}

// With home `/home/u`, production gives `/home/u/.oru/fs` and an environment with slug `s` gives
// `/home/u/.oru/envs/s/fs`. A relative home is refused, since the root would then depend on the
// working directory.
ProjectResult<OruFsRoot> OruFsRoot::for_environment(const std::filesystem::path& home, OruEnvironment environment) {
  if (!home.is_absolute()) return support::Err{ProjectError::invalid("home directory", "must be an absolute path")};
  std::filesystem::path root = home / ".oru";
  if (!environment.is_production()) root = root / "envs" / environment.slug();
  root /= "fs";
  return OruFsRoot{std::move(root), std::move(environment)};
}

ProjectResult<OruFsRoot> OruFsRoot::for_api_endpoint(const std::filesystem::path& home, std::string_view endpoint) {
  FG_TRY(auto env, OruEnvironment::for_api_endpoint(endpoint));
  return for_environment(home, std::move(env));
}

json::Value RepositoryState::to_json() const {
  // Indexed by the numeric value of Kind, so the order here must follow the enum's.
  static constexpr std::string_view kKinds[] = {"ready", "missing", "notADirectory", "notAGitRepository",
                                                "unreadable"};
  json::Value o = json::Value::object();
  o.set("kind", kKinds[static_cast<size_t>(kind)]);
  // The branch member is left out, not written as null, when the repository is not ready or has no
  // branch.
  if (kind == Kind::Ready && branch) o.set("branch", *branch);
  return o;
}

json::Value RepositoryReport::to_json() const {
  json::Value o = json::Value::object();
  o.set("repositoryId", repository_id.to_json());
  o.set("alias", alias.to_json());
  o.set("state", state.to_json());
  return o;
}

std::string_view wire_name(WorkspaceIssueCode code) {
  // Any code other than LayoutMissing comes out as `unlisted_repository`, so a further code needs
  // its own case here.
  return code == WorkspaceIssueCode::LayoutMissing ? "layout_missing" : "unlisted_repository";
}

json::Value WorkspaceIssue::to_json() const {
  json::Value o = json::Value::object();
  o.set("code", wire_name(code));
  o.set("message", message);
  return o;
}

json::Value WorkspaceReport::to_json() const {
  json::Value o = json::Value::object();
  o.set("projectId", project_id.to_json());
  o.set("name", name);
  o.set("folder", folder);
  json::Value repos = json::Value::array();
  for (const RepositoryReport& r : repositories) repos.push(r.to_json());
  o.set("repositories", std::move(repos));
  json::Value list = json::Value::array();
  for (const WorkspaceIssue& i : issues) list.push(i.to_json());
  o.set("issues", std::move(list));
  return o;
}

json::Value Revealed::to_json() const {
  json::Value o = json::Value::object();
  o.set("path", path.string());
  return o;
}

namespace {

constexpr std::string_view kRevealExpecting = "internally tagged enum RevealTarget";
// The index of a name is cast to RevealTarget::Kind and that value also indexes kVariantExpecting,
// so both lists must keep the enum's order.
const std::vector<std::string_view> kRevealKinds = {"oruFolder", "projects", "project"};
constexpr std::string_view kVariantExpecting[] = {"struct variant RevealTarget::OruFolder",
                                                  "struct variant RevealTarget::Projects",
                                                  "struct variant RevealTarget::Project"};

support::Result<RevealTarget::Kind> reveal_kind(const json::Value& v) {
  if (!v.is_string()) return support::Err{json::invalid_type(v, "variant identifier")};
  for (size_t i = 0; i < kRevealKinds.size(); ++i) {
    if (v.as_string() == kRevealKinds[i]) return static_cast<RevealTarget::Kind>(i);
  }
  return support::Err{json::unknown_variant(v.as_string(), kRevealKinds)};
}

// The array form is the tag followed by the fields of its case: `["projects"]`, or `["project",
// "x"]` with the selector second. Lengths in the errors after the tag leave the tag out, so
// `["projects", 1]` reports a length of 1.
support::Result<RevealTarget> reveal_from_array(const json::Array& a) {
  if (a.empty()) return support::Err{json::invalid_length(0, kRevealExpecting)};
  FG_TRY(auto kind, reveal_kind(a[0]));
  RevealTarget t{kind, {}};
  const size_t fields = a.size() - 1;
  if (kind != RevealTarget::Kind::Project) {
    if (fields > 0) {
      return support::Err{json::invalid_length(
          fields, std::string(kVariantExpecting[static_cast<size_t>(kind)]) + " with 0 elements")};
    }
    return t;
  }
  constexpr std::string_view expecting = "struct variant RevealTarget::Project with 1 element";
  if (fields == 0) return support::Err{json::invalid_length(0, expecting)};
  // The selector is read before surplus elements are counted, so `["project", 5, 6]` fails on the
  // type of 5 and not on the length.
  FG_TRY(t.selector, json::read_string(a[1]));
  if (fields > 1) return support::Err{json::invalid_length(fields, expecting)};
  return t;
}

}  // namespace

support::Result<RevealTarget> RevealTarget::from_json(const json::Value& v) {
  if (v.is_array()) return reveal_from_array(v.as_array());
  if (!v.is_object()) return support::Err{json::invalid_type(v, kRevealExpecting)};
  // The tag first, wherever it stands; the case's own fields from the rest.
  const json::Value* tag = nullptr;
  json::Object rest;
  for (const json::Member& m : v.as_object()) {
    if (m.first == "kind") {
      // The tag is kept out of `rest`, so read_record cannot notice a second one; it has to be
      // caught here.
      if (tag) return support::Err{json::duplicate_field("kind")};
      tag = &m.second;
    } else {
      rest.push_back(m);
    }
  }
  if (!tag) return support::Err{json::missing_field("kind")};
  FG_TRY(auto kind, reveal_kind(*tag));
  RevealTarget t{kind, {}};
  json::RecordShape shape{kVariantExpecting[static_cast<size_t>(kind)], {}, false, true};
  // Only this case has a field; for the other two the list stays empty and the selector keeps its
  // default value.
  if (kind == Kind::Project) shape.fields = {{"selector"}};
  FG_CHECK(json::read_record(json::Value(std::move(rest)), shape,
                             [&](size_t, const json::Value& fv) -> support::Result<support::Unit> {
                               FG_TRY(t.selector, json::read_string(fv));
                               return support::ok_unit;
                             }));
  return t;
}

support::Result<RevealTarget> RevealTarget::from_command(const json::Value& args, std::string_view command) {
  return read_command_arg<RevealTarget>(args, "target", command, &RevealTarget::from_json);
}

}  // namespace ferngrove::project
