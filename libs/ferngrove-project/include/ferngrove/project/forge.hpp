// Forge accounts (code-hosting services the user connected in the front
// end) and the choice of at most one clone credential per http(s) origin of
// a creation plan.
//
// A token is a secret: no message, error or debug form here contains one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferngrove/project/plan.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

// The web origin of the public service behind the provider "github", as
// http_origin gives it for that service's repository URLs.
inline constexpr std::string_view kGithubPublicOrigin = "https://github.com";

struct ForgeAccount {
  std::string id;        // may be empty
  std::string provider;  // "github", "gitea"; anything else never clones
  std::string label;     // may be empty
  std::string base_url;  // JSON "baseUrl"
  std::string token;     // secret
  bool insecure_acknowledged = false;  // JSON "insecureAcknowledged"

  // An object (undeclared keys ignored; provider, baseUrl and token
  // required) or the array of the six values. Errors never quote a value
  // that was given as text.
  static support::Result<ForgeAccount> from_json(const support::json::Value& v);
  // The JSON array of accounts (the `forgeAccounts` argument).
  static support::Result<std::vector<ForgeAccount>> list_from_json(const support::json::Value& v);

  // The origin this account can clone from, or none.
  std::optional<std::string> clone_origin() const;
  // By id exactly, else by label ignoring ASCII case.
  bool named(std::string_view name) const;
};

struct ForgeCandidate {
  std::string id;
  std::string label;
  support::json::Value to_json() const;  // {"id":…,"label":…}
  bool operator==(const ForgeCandidate&) const = default;
};

struct CloneCredential {
  std::string origin;
  std::string token;  // secret
};

class ForgeChoiceError {
 public:
  struct NoHttpClone {
    bool operator==(const NoHttpClone&) const = default;
  };
  struct NotFound {
    std::string name;
    std::string origin;
    bool operator==(const NotFound&) const = default;
  };
  struct Several {
    std::string origin;
    std::vector<ForgeCandidate> candidates;  // in account order
    bool operator==(const Several&) const = default;
  };
  using Case = std::variant<NoHttpClone, NotFound, Several>;

  ForgeChoiceError(Case c) : case_(std::move(c)) {}
  const Case& get() const { return case_; }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&case_);
  }
  std::string display() const;
  bool operator==(const ForgeChoiceError&) const = default;

 private:
  Case case_;
};

// The distinct http and https origins the plan clones from, in plan order.
std::vector<std::string> clone_origins(const CreateProjectPlan& plan);

// One credential per origin that exactly one qualifying account serves; with
// a chosen name every origin must be served by exactly one account of that
// name.
support::Result<std::vector<CloneCredential>, ForgeChoiceError> select_clone_credentials(
    const CreateProjectPlan& plan, const std::vector<ForgeAccount>& accounts,
    const std::optional<std::string>& chosen);

}  // namespace ferngrove::project
