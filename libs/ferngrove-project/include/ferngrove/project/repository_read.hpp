// The request of `projects_read`: a project, one of its repositories and an
// operation, admitted only when the operation is one of the seven reads.
#pragma once

#include <string_view>

#include "ferngrove/project/error.hpp"
#include "ferngrove/project/ids.hpp"
#include "ferngrove/project/operations.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

struct RepositoryReadRequest {
  ProjectId project_id;
  RepositoryId repository_id;
  ProjectOperation operation;

  // An object with exactly the keys projectId, repositoryId, operation
  // (read in key order, each checked when met), or the array of the three.
  static support::Result<RepositoryReadRequest> from_json(const support::json::Value& v);
  // The argument "request" of the invocation's argument object; a missing or
  // unreadable argument gives the shell's invalid-arguments text.
  static support::Result<RepositoryReadRequest> from_command(const support::json::Value& args,
                                                             std::string_view command = "projects_read");

  // Refuses the six operations that are not repository reads, before any
  // parameter check; for the reads, the operation's own limits.
  ProjectStatus validate() const;
};

}  // namespace ferngrove::project
