/*
 * Turns a request to create a project into a checked plan and writes that plan as JSON. A request
 * arrives through from_json, directly or by way of from_command, and holds its names, remote and
 * branch as plain text. into_plan() consumes it, parses those texts into their own types, chooses
 * how the repository starts and finishes with validate(). The plan's to_json then writes the
 * repositories through PlannedRepository and seed_to_json.
 */
#include "ferngrove/project/plan.hpp"

#include <set>

#include "ferngrove/project/document.hpp"

namespace ferngrove::project {
namespace json = support::json;

namespace {

// The order here is the index used by the switch in from_json; only the name is required.
const json::RecordShape kRequestShape{
    "struct CreateProjectRequest",
    {{"name"}, {"purpose", false}, {"folder", false}, {"clone", false}, {"branch", false}, {"repo", false},
     {"noRepo", false}},
    true,
    true};

support::Status<> store_text(std::optional<std::string>& slot, const json::Value& v) {
  auto r = read_optional<std::string>(&v, json::read_string);
  // The error is wrapped anew because the reader's result carries an optional string while callers
  // expect a bare status. The slot changes only on success.
  if (!r.ok()) return support::Err{std::move(r).error()};
  slot = std::move(r).value();
  return support::ok_unit;
}

}  // namespace

support::Result<CreateProjectRequest> CreateProjectRequest::from_json(const json::Value& v) {
  CreateProjectRequest req;
  FG_CHECK(json::read_record(v, kRequestShape, [&](size_t i, const json::Value& fv) -> support::Result<support::Unit> {
    switch (i) {
      case 0: {
        FG_TRY(req.name, json::read_string(fv));
        return support::ok_unit;
      }
      case 1: return store_text(req.purpose, fv);
      case 2: return store_text(req.folder, fv);
      case 3: return store_text(req.clone, fv);
      case 4: return store_text(req.branch, fv);
      case 5: return store_text(req.repo, fv);
      default: {
        FG_TRY(req.no_repo, json::read_bool(fv));
        return support::ok_unit;
      }
    }
  }));
  return req;
}

support::Result<CreateProjectRequest> CreateProjectRequest::from_command(const json::Value& args,
                                                                         std::string_view command) {
  return read_command_arg<CreateProjectRequest>(args, "request", command, &CreateProjectRequest::from_json);
}

json::Value seed_to_json(const RepositorySeed& seed) {
  json::Value o = json::Value::object();
  if (const auto* c = std::get_if<CloneSeed>(&seed)) {
    o.set("kind", "clone");
    o.set("remote", c->remote.to_json());
    // A clone without a branch omits the key, whereas an empty repository has a branch in every
    // case. The std::get below throws if the variant ever gains a third kind that is not handled
    // here.
    if (c->branch) o.set("branch", c->branch->to_json());
  } else {
    o.set("kind", "empty");
    o.set("branch", std::get<EmptySeed>(seed).branch.to_json());
  }
  return o;
}

json::Value PlannedRepository::to_json() const {
  json::Value o = json::Value::object();
  o.set("alias", alias.to_json());
  o.set("seed", seed_to_json(seed));
  return o;
}

json::Value CreateProjectPlan::to_json() const {
  json::Value o = json::Value::object();
  o.set("name", json::Value(name));
  if (purpose) o.set("purpose", json::Value(*purpose));
  if (folder) o.set("folder", folder->to_json());
  json::Value repos = json::Value::array();
  for (const PlannedRepository& r : repositories) repos.push(r.to_json());
  o.set("repositories", std::move(repos));
  return o;
}

WorkspaceFolderName CreateProjectPlan::folder_name() const {
  // The derived name is worked out on each call and not stored, so to_json leaves "folder" out
  // when none was given.
  return folder ? *folder : WorkspaceFolderName::derive(name);
}

ProjectStatus CreateProjectPlan::validate() const {
  FG_CHECK(bounded_opaque("plan.name", name, 1, 128));
  // Three spaces meet the length limits of 1 to 128 but trim to nothing, so blank names need this
  // separate test.
  if (trim_unicode_white_space(name).empty()) {
    return support::Err{ProjectError::invalid("plan.name", "must not be blank")};
  }
  if (purpose) FG_CHECK(bounded_text("plan.purpose", *purpose, 0, 2048));
  if (repositories.size() > kMaxPlanRepositories) {
    return support::Err{ProjectError::invalid(
        "plan.repositories", "at most " + std::to_string(kMaxPlanRepositories) + " repositories are supported")};
  }
  // Aliases serve as folder names, so two repositories with the same alias would land in the same
  // place.
  std::set<std::string_view> seen;
  for (const PlannedRepository& r : repositories) {
    if (!seen.insert(r.alias.str()).second) {
      return support::Err{ProjectError::invalid("plan.repositories", "two repositories share the folder " + r.alias.str())};
    }
  }
  return support::ok_unit;
}

// Works on an rvalue and moves the members out, so the request must not be used afterwards.
ProjectResult<CreateProjectPlan> CreateProjectRequest::into_plan() && {
  CreateProjectRequest& req = *this;
  std::optional<WorkspaceFolderName> folder;
  if (req.folder) {
    FG_TRY(auto f, WorkspaceFolderName::parse(std::move(*req.folder)));
    folder = std::move(f);
  }
  std::optional<BranchName> branch;
  // Parsed before no_repo is looked at, so a malformed branch fails the request even if no
  // repository is planned.
  if (req.branch) {
    FG_TRY(auto b, BranchName::parse(std::move(*req.branch)));
    branch = std::move(b);
  }
  std::vector<PlannedRepository> repositories;
  if (!req.no_repo) {
    std::optional<PlannedRepository> planned;
    if (req.clone) {
      FG_TRY(auto remote, SanitizedRemote::parse(std::move(*req.clone)));
      // The alias must be taken before the remote is moved into the seed on the next line.
      RepositoryAlias alias = RepositoryAlias::from_remote(remote);
      planned.emplace(PlannedRepository{std::move(alias), CloneSeed{std::move(remote), std::move(branch)}});
    } else {
      // "main" is filled in for a new, empty repository only; a clone keeps the branch absent.
      // value() relies on BranchName accepting this constant.
      BranchName b = branch ? std::move(*branch) : BranchName::parse("main").value();
      planned.emplace(PlannedRepository{RepositoryAlias::derive(req.name), EmptySeed{std::move(b)}});
    }
    // An explicit alias replaces the derived one for clones and empty repositories alike.
    if (req.repo) {
      FG_TRY(auto alias, RepositoryAlias::parse(std::move(*req.repo)));
      planned->alias = std::move(alias);
    }
    repositories.push_back(std::move(*planned));
  }
  CreateProjectPlan plan{std::move(req.name), std::move(req.purpose), std::move(folder), std::move(repositories)};
  // The name has only been read as a string up to this point, so its limits are enforced here,
  // after the alias was derived from it.
  FG_CHECK(plan.validate());
  return plan;
}

}  // namespace ferngrove::project
