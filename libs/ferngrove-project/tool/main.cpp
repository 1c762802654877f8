// fgproject: reads the project model's documents and prints their canonical
// form, or the error the project commands would report.
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.hpp"
#include "ferngrove/project/manifest.hpp"
#include "ferngrove/project/plan.hpp"
#include "ferngrove/project/remote.hpp"
#include "ferngrove/support/json.hpp"

namespace fp = ferngrove::project;
namespace json = ferngrove::support::json;

namespace ferngrove::project::tool {

// Turns a command line into one call and an exit status: 0 for success, 1 when the input is
// refused, 2 for misuse. Three commands run here, and other names go on to run_ops_command.
// Results go to standard output and errors to standard error, and each command here prints its
// result only once every step has succeeded. read_file serves both sources: it reads the bytes
// unchanged in binary mode and reports its own failure, so callers just return 1.
std::optional<std::string> read_file(const std::string& path, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "fgproject: cannot read " << path << "\n";
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace ferngrove::project::tool

namespace {

void usage(std::ostream& out) {
  out << "usage: fgproject COMMAND ARGS\n"
         "  manifest FILE   parse workspace.toml and print its canonical rendering\n"
         "  plan JSON       read a project-creation request and print its plan\n"
         "  origin URL      check a git remote and print it with its web origin\n";
  // These lines come from the ops table, so a new row there shows up in the help without a change
  // here.
  fp::tool::print_ops_usage(out);
}

int manifest(const std::string& path) {
  auto text = fp::tool::read_file(path, std::cerr);
  if (!text) return 1;
  auto m = fp::parse_workspace_manifest(*text);
  if (!m.ok()) {
    std::cerr << m.error().display() << "\n";
    return 1;
  }
  // Rendering can fail even after a clean parse, so it is checked before anything is printed.
  auto rendered = fp::render_workspace_manifest(m.value());
  if (!rendered.ok()) {
    std::cerr << rendered.error().display() << "\n";
    return 1;
  }
  std::cout << rendered.value();
  return 0;
}

int plan(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) {
    std::cerr << "fgproject: " << v.error() << "\n";
    return 1;
  }
  auto request = fp::CreateProjectRequest::from_json(v.value());
  if (!request.ok()) {
    std::cerr << request.error() << "\n";
    return 1;
  }
  // into_plan consumes the request, so request must not be read after this line.
  auto p = std::move(request).value().into_plan();
  if (!p.ok()) {
    std::cerr << p.error().display() << "\n";
    return 1;
  }
  std::cout << json::write(p.value().to_json()) << "\n";
  std::cout << "folder: " << p.value().folder_name().str() << "\n";
  return 0;
}

int origin(const std::string& text) {
  auto remote = fp::SanitizedRemote::parse(text);
  if (!remote.ok()) {
    std::cerr << remote.error().display() << "\n";
    return 1;
  }
  std::cout << "remote: " << remote.value().str() << "\n";
  std::cout << "alias: " << fp::RepositoryAlias::from_remote(remote.value()).str() << "\n";
  auto o = fp::remote_origin(remote.value());
  // An empty origin is an expected answer, not an error, and the status stays 0.
  std::cout << "origin: " << (o ? *o : "none (not http or https)") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(std::cerr);
    return 2;
  }
  std::string name = argv[1];
  // With a bare command argc is 2, both pointers are equal and args is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (name == "-h" || name == "--help" || name == "help") {
    usage(std::cout);
    return 0;
  }
  if (name == "manifest" || name == "plan" || name == "origin") {
    if (args.size() != 1) {
      usage(std::cerr);
      return 2;
    }
    if (name == "manifest") return manifest(args[0]);
    if (name == "plan") return plan(args[0]);
    return origin(args[0]);
  }
  // The test is whether a status exists, not its value: 0 also returns here, and only an unknown
  // name falls through.
  if (auto status = fp::tool::run_ops_command(name, args, std::cout, std::cerr)) return *status;
  std::cerr << "fgproject: unknown command " << name << "\n";
  usage(std::cerr);
  return 2;
}
