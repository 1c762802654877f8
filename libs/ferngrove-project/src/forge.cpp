/*
 * Reads connected forge accounts from JSON and decides which account's token goes with each HTTP
 * origin a project plan clones from. select_clone_credentials collects the origins with
 * clone_origins, compares each with every account's clone_origin, and narrows by the chosen name
 * if there is one. The outcome is a list of credentials or a ForgeChoiceError, which display turns
 * into a sentence.
 */
#include "ferngrove/project/forge.hpp"

#include "ferngrove/project/remote.hpp"
#include "ferngrove/support/ascii.hpp"

namespace ferngrove::project {

namespace json = support::json;

namespace {

constexpr std::string_view kExpecting = "struct ForgeAccount";

// The reader's invalid-type text, except that a text value is never quoted:
// whatever the front end put where a token may stand stays out of messages.
std::string redacted_type(const json::Value& v, std::string_view expected) {
  if (v.is_string()) return "invalid type: string, expected " + std::string(expected);
  return json::invalid_type(v, expected);
}

support::Status<> read_text(std::string& slot, const json::Value& v) {
  if (!v.is_string()) return support::Err{redacted_type(v, "a string")};
  slot = v.as_string();
  return support::ok_unit;
}

}  // namespace

support::Result<ForgeAccount> ForgeAccount::from_json(const json::Value& v) {
  // The position of a field in this list is the index the switch below receives, so the two must
  // change together. A false after the name marks a field that may be absent.
  static const json::RecordShape kShape{kExpecting,
                                        {{"id", false},
                                         {"provider"},
                                         {"label", false},
                                         {"baseUrl"},
                                         {"token"},
                                         {"insecureAcknowledged", false}},
                                        true,
                                        false};
  // A bare string in place of the account could itself be a token, so it is refused here with the
  // redacted text before read_record sees it.
  if (v.is_string()) return support::Err{redacted_type(v, kExpecting)};
  ForgeAccount a;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> support::Status<> {
    switch (i) {
      case 0: return read_text(a.id, fv);
      case 1: return read_text(a.provider, fv);
      case 2: return read_text(a.label, fv);
      case 3: return read_text(a.base_url, fv);
      case 4: return read_text(a.token, fv);
      default:
        if (!fv.is_bool()) return support::Err{redacted_type(fv, "a boolean")};
        a.insecure_acknowledged = fv.as_bool();
        return support::ok_unit;
    }
  }));
  return a;
}

support::Result<std::vector<ForgeAccount>> ForgeAccount::list_from_json(const json::Value& v) {
  if (!v.is_array()) return support::Err{redacted_type(v, "a sequence")};
  return json::read_array<ForgeAccount>(v, ForgeAccount::from_json);
}

// The origin this account's token may be sent to, or nothing when it may not be used. A gitea
// account gives the origin of its base_url, but one that is not https counts only with
// insecure_acknowledged set. A github account gives the fixed public origin whatever its base_url
// says. An empty token or another provider gives nothing.
std::optional<std::string> ForgeAccount::clone_origin() const {
  if (token.empty()) return std::nullopt;
  if (provider == "gitea") {
    auto origin = http_origin(base_url);
    if (!origin) return std::nullopt;
    if (origin->starts_with("https://") || insecure_acknowledged) return origin;
    return std::nullopt;
  }
  if (provider == "github") return std::string(kGithubPublicOrigin);
  return std::nullopt;
}

// The id must match exactly, the label regardless of ASCII case: "work" finds an account labelled
// "Work".
bool ForgeAccount::named(std::string_view name) const {
  return id == name || support::ascii::iequals(label, name);
}

json::Value ForgeCandidate::to_json() const {
  json::Value v = json::Value::object();
  v.set("id", id);
  v.set("label", label);
  return v;
}

std::string ForgeChoiceError::display() const {
  if (as<NoHttpClone>()) return "a forge account was chosen, but nothing in this Project is cloned over https or http";
  if (const auto* nf = as<NotFound>()) {
    return "no connected forge account named " + nf->name + " can clone from " + nf->origin;
  }
  // std::get throws for any other case, so a new kind of error needs its own branch above this
  // line.
  const auto& several = std::get<Several>(case_);
  std::string labels;
  for (size_t i = 0; i < several.candidates.size(); ++i) {
    if (i) labels += ", ";
    labels += several.candidates[i].label;
  }
  return "several connected forge accounts can clone from " + several.origin + " (" + labels + "); choose one";
}

// Lists each origin once, in the order the plan first uses it, so two repositories on one host
// need a single credential. Seeds that are not clones and remotes without an origin are left out.
std::vector<std::string> clone_origins(const CreateProjectPlan& plan) {
  std::vector<std::string> out;
  for (const PlannedRepository& r : plan.repositories) {
    const auto* clone = std::get_if<CloneSeed>(&r.seed);
    if (!clone) continue;
    auto origin = remote_origin(clone->remote);
    if (!origin) continue;
    bool seen = false;
    for (const std::string& o : out) seen = seen || o == *origin;
    if (!seen) out.push_back(std::move(*origin));
  }
  return out;
}

// Without a chosen name, an origin that no account fits simply gets no credential. With one, every
// origin must be matched: if "work" fits the first of two origins but not the second, the result
// is NotFound for the second and the credential already picked is dropped.
support::Result<std::vector<CloneCredential>, ForgeChoiceError> select_clone_credentials(
    const CreateProjectPlan& plan, const std::vector<ForgeAccount>& accounts,
    const std::optional<std::string>& chosen) {
  const std::vector<std::string> origins = clone_origins(plan);
  // Has to be tested before the loop, which would not run for an empty list and would return
  // success as if the choice had been honoured.
  if (chosen && origins.empty()) return support::Err{ForgeChoiceError(ForgeChoiceError::NoHttpClone{})};

  std::vector<CloneCredential> out;
  for (const std::string& origin : origins) {
    std::vector<const ForgeAccount*> candidates;
    for (const ForgeAccount& a : accounts) {
      // An optional without a value is unequal to any string, so an account that clone_origin
      // rules out cannot become a candidate.
      if (a.clone_origin() == origin && (!chosen || a.named(*chosen))) candidates.push_back(&a);
    }
    if (candidates.size() == 1) {
      out.push_back({origin, candidates.front()->token});
    } else if (candidates.size() > 1) {
      ForgeChoiceError::Several several{origin, {}};
      // Candidates carry the id and label but not the token, since this error is meant to be
      // shown.
      for (const ForgeAccount* a : candidates) several.candidates.push_back({a->id, a->label});
      return support::Err{ForgeChoiceError(std::move(several))};
    } else if (chosen) {
      return support::Err{ForgeChoiceError(ForgeChoiceError::NotFound{*chosen, origin})};
    }
  }
  return out;
}

}  // namespace ferngrove::project
