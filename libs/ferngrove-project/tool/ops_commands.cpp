// fgproject subcommands for the repository documents and operations: the
// policy file, read requests, patch proposals, forge-account choice and the
// result budget. Each entry of the table below is one subcommand; main.cpp
// calls run_ops_command for any name it does not know.
#include <ostream>

#include "commands.hpp"
#include "ferngrove/project/forge.hpp"
#include "ferngrove/project/operations.hpp"
#include "ferngrove/project/patch.hpp"
#include "ferngrove/project/plan.hpp"
#include "ferngrove/project/policy.hpp"
#include "ferngrove/project/repository_read.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project::tool {

namespace {

namespace json = support::json;

// Runs the subcommands from a table in which each row joins a name to its argument limits and
// handler. run_ops_command finds the row and checks the argument count before the call, so a
// handler may index its required arguments unchecked and has to test only for optional ones.
// Handlers write results to out and errors to err, and return 0 or 1; status 2 is kept for a wrong
// count. Several print what they read before validating it, so output alone does not mean the
// input was accepted.
struct OpsCommand {
  std::string_view name;
  std::string_view usage;  // "  NAME ARGS  what it does"
  size_t min_args;
  size_t max_args;
  int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

// Reports the parse error itself, so a caller that gets nullopt only returns 1. The text is the
// argument itself, not a file name.
std::optional<json::Value> parse_json(const std::string& text, std::ostream& err) {
  auto v = json::parse(text);
  if (!v.ok()) {
    err << "fgproject: " << v.error() << "\n";
    return std::nullopt;
  }
  return std::move(v).value();
}

int policy(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto text = read_file(args[0], err);
  if (!text) return 1;
  auto parsed = parse_project_policy(*text);
  if (!parsed.ok()) {
    err << parsed.error().display() << "\n";
    return 1;
  }
  // Both references point into parsed, which has to stay alive until the last line is printed.
  const ProjectPolicy& p = parsed->policy;
  const RequestedCapabilities& c = p.capabilities;
  json::Value caps = json::Value::object();
  caps.set("read", c.read);
  caps.set("search", c.search);
  caps.set("outline", c.outline);
  caps.set("propose_patch", c.propose_patch);
  // Three modes share one JSON key: Confirm is written as the string "confirm", Allow as true and
  // any other mode as false. Both branches are wrapped in json::Value because the conditional
  // needs one common type.
  caps.set("apply_patch", c.apply_patch == CapabilityMode::Confirm ? json::Value("confirm")
                                                                    : json::Value(c.apply_patch == CapabilityMode::Allow));
  caps.set("git_inspect", c.git_inspect);
  json::Array flows;
  for (const FlowId& f : c.run_flows) flows.push_back(f.to_json());
  caps.set("run_flows", json::Value(std::move(flows)));
  caps.set("git_commit", c.git_commit);
  caps.set("network", c.network);
  out << "schema_version: " << p.schema_version << "\n";
  out << "capabilities: " << json::write(caps) << "\n";
  // Only the key and the type of an extension are shown, not its value.
  for (const auto& [key, value] : p.extensions) out << "extension " << key << " (" << value.type_name() << ")\n";
  // Warnings go to out with the result and leave the status at 0.
  for (const ValidationWarning& w : parsed->warnings) out << "warning: " << w.path << ": " << w.message << "\n";
  return 0;
}

int read_request(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto v = parse_json(args[0], err);
  if (!v) return 1;
  auto request = RepositoryReadRequest::from_json(*v);
  if (!request.ok()) {
    err << request.error() << "\n";
    return 1;
  }
  out << "project: " << request->project_id.str() << "\n";
  out << "repository: " << request->repository_id.str() << "\n";
  out << "operation: " << wire_name(request->operation.kind()) << " ("
      << debug_name(request->operation.kind()) << ")\n";
  // The ids and operation are already printed, so a refused request still shows what was read;
  // "accepted" and status 0 mark success.
  auto st = request->validate();
  if (!st.ok()) {
    err << st.error().display() << "\n";
    return 1;
  }
  out << "accepted\n";
  return 0;
}

int patch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto v = parse_json(args[0], err);
  if (!v) return 1;
  auto p = ProjectPatch::from_json(*v);
  if (!p.ok()) {
    err << p.error() << "\n";
    return 1;
  }
  // Indexed by the numeric value of the change kind, so the words must stay in the enum's order
  // and a new kind needs a new entry here.
  static constexpr std::string_view kChanges[] = {"create", "update", "delete"};
  for (const FilePatch& f : p->files) {
    out << kChanges[static_cast<size_t>(f.change)] << " " << f.path.str() << " (" << f.unified_diff.size()
        << " diff bytes)\n";
  }
  // Validation follows the listing, so a refused patch still shows its files ahead of the error.
  auto st = p->validate();
  if (!st.ok()) {
    err << st.error().display() << "\n";
    return 1;
  }
  out << "accepted\n";
  return 0;
}

// Tokens are never printed: only which origin gets a credential from whom.
int forge_choice(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto request_json = parse_json(args[0], err);
  if (!request_json) return 1;
  // Both texts are parsed before either is interpreted, so malformed account JSON is reported
  // ahead of a request with wrong fields.
  auto accounts_json = parse_json(args[1], err);
  if (!accounts_json) return 1;
  auto request = CreateProjectRequest::from_json(*request_json);
  if (!request.ok()) {
    err << request.error() << "\n";
    return 1;
  }
  auto plan = std::move(request).value().into_plan();
  if (!plan.ok()) {
    err << plan.error().display() << "\n";
    return 1;
  }
  auto accounts = ForgeAccount::list_from_json(*accounts_json);
  if (!accounts.ok()) {
    err << accounts.error() << "\n";
    return 1;
  }
  std::optional<std::string> chosen;
  // The name is optional: with two arguments chosen stays empty, and the selection gets no
  // preference.
  if (args.size() > 2) chosen = args[2];
  auto creds = select_clone_credentials(*plan, *accounts, chosen);
  if (!creds.ok()) {
    err << creds.error().display() << "\n";
    // When the error is Several, the candidates are also listed as JSON on err, giving the caller
    // what it needs to pick one; the status is still 1.
    if (const auto* several = creds.error().as<ForgeChoiceError::Several>()) {
      json::Array candidates;
      for (const ForgeCandidate& c : several->candidates) candidates.push_back(c.to_json());
      err << "candidates: " << json::write(json::Value(std::move(candidates))) << "\n";
    }
    return 1;
  }
  // Walks the plan's origins rather than the credentials, so an origin without a match is listed
  // too. With two origins and one credential, one line says "credential chosen" and the other "no
  // credential".
  for (const std::string& origin : clone_origins(*plan)) {
    bool credential = false;
    for (const CloneCredential& c : *creds) credential = credential || c.origin == origin;
    out << origin << ": " << (credential ? "credential chosen" : "no credential") << "\n";
  }
  return 0;
}

// The budget check on the file's content as the answer of a read_file.
int result_budget(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto text = read_file(args[0], err);
  if (!text) return 1;
  // PATH only names the file inside the answer; the content still comes from FILE. It must parse
  // as a relative project path, and "file" stands in when it is left out.
  auto path = RelativeProjectPath::parse(args.size() > 1 ? args[1] : "file");
  if (!path.ok()) {
    err << path.error().display() << "\n";
    return 1;
  }
  const uint64_t original = text->size();
  ProjectOperationResult result = ReadFileResult{std::move(path).value(), *text, ContentDigest::from_bytes(*text),
                                                 false, std::nullopt, original};
  // Printed before the check, so a refused result still shows its size next to the limit.
  out << "written size: " << result.written_size() << " of " << kResultBudgetBytes << " bytes\n";
  auto st = result.validate();
  if (!st.ok()) {
    err << st.error().display() << "\n";
    return 1;
  }
  out << "within the budget\n";
  return 0;
}

// Both limits are inclusive: 2, 3 lets forge-choice run with or without NAME. main tests its own
// names first, so a row called "plan" could not be reached from there.
constexpr OpsCommand kCommands[] = {
    {"policy", "  policy FILE     read .oru/policy.toml and print its capabilities and warnings", 1, 1, policy},
    {"read-request", "  read-request JSON   read and admit a projects_read request", 1, 1, read_request},
    {"patch", "  patch JSON      read and check a patch proposal", 1, 1, patch},
    {"forge-choice",
     "  forge-choice REQUEST ACCOUNTS [NAME]   choose clone credentials for a creation request's plan", 2, 3,
     forge_choice},
    {"result-budget", "  result-budget FILE [PATH]   check a read_file answer of FILE against the result budget", 1,
     2, result_budget},
};

}  // namespace

// nullopt means only that no row has this name; a wrong argument count is a known command and
// gives 2, so main does not call it unknown.
std::optional<int> run_ops_command(std::string_view name, const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
  for (const OpsCommand& c : kCommands) {
    if (c.name != name) continue;
    // For example, forge-choice with one argument fails 1 < 2 and prints its own usage line
    // instead of the whole list.
    if (args.size() < c.min_args || args.size() > c.max_args) {
      err << "usage:\n" << c.usage << "\n";
      return 2;
    }
    return c.run(args, out, err);
  }
  return std::nullopt;
}

// Prints the rows in table order, so the table also sets the order of the help.
void print_ops_usage(std::ostream& out) {
  for (const OpsCommand& c : kCommands) out << c.usage << "\n";
}

}  // namespace ferngrove::project::tool
