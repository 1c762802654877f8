/*
 * Decodes a repository read request from JSON, either on its own or as the `request` argument of a
 * command, and checks separately that its operation only reads. from_json takes whatever
 * ProjectOperation can decode, so a decoded request is not yet known to be a read: validate() has
 * to run before the request is acted on.
 */
#include "ferngrove/project/repository_read.hpp"

#include <optional>

#include "ferngrove/project/document.hpp"

namespace ferngrove::project {

namespace json = support::json;


support::Result<RepositoryReadRequest> RepositoryReadRequest::from_json(const json::Value& v) {
  static const json::RecordShape kShape{
      "struct RepositoryReadRequest", {{"projectId"}, {"repositoryId"}, {"operation"}}, true, true};
  std::optional<ProjectId> project;
  std::optional<RepositoryId> repository;
  std::optional<ProjectOperation> operation;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> support::Status<> {
    switch (i) {
      case 0: return into(project, ProjectId::from_json(fv));
      case 1: return into(repository, RepositoryId::from_json(fv));
      default: return into(operation, ProjectOperation::from_json(fv));
    }
  }));
  // The dereferences rely on read_record failing when one of the three fields is absent.
  return RepositoryReadRequest{std::move(*project), std::move(*repository), std::move(*operation)};
}

support::Result<RepositoryReadRequest> RepositoryReadRequest::from_command(const json::Value& args,
                                                                           std::string_view command) {
  return read_command_arg<RepositoryReadRequest>(args, "request", command, RepositoryReadRequest::from_json);
}

ProjectStatus RepositoryReadRequest::validate() const {
  const OperationKind kind = operation.kind();
  // The kind is checked before operation.validate(), so an operation that is no read is refused by
  // name, whatever its own arguments hold.
  if (!is_repository_read(kind)) {
    return support::Err{ProjectError::invalid(
        "operation", std::string(wire_name(kind)) +
                         " is not a repository read; the reads are list_files, search_files, read_file, "
                         "outline_file, git_status, git_diff and git_log")};
  }
  return operation.validate();
}

}  // namespace ferngrove::project
