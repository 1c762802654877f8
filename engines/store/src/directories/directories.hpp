// System folders with fixed identities per profile, and folder references
// (a folder entry that stands for another folder, such as one shared into
// this workspace).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::directories {

// "folder-system-" for the user's own profile, "folder-system-profile-{hex
// of the profile id}-" for any other, then the directory's name.
std::string systemFolderId(std::string_view profileId, std::string_view name);

Result<Value> systemDirectories(std::string_view profileId, std::string_view now);
// The folder to write so the directory is as it should be, or none when it
// already is.
Result<std::optional<Value>> prepare(const Value& existing, std::string_view profileId, const Value& directory,
                                     std::string_view now);
// The role of a system folder ("home", "templates", "templates-notes", …),
// or none.
std::optional<std::string> role(const Value& folder, std::string_view profileId);

Result<Value> referenceCreate(std::string_view id, std::string_view targetId, std::string_view name,
                              std::optional<std::string> parentId, std::string_view profileId,
                              std::optional<std::string> ownerName, std::string_view now);
std::optional<Value> referenceParse(const Value& record);
Result<Value> referenceRename(const Value& record, std::string_view name, std::string_view profileId,
                              std::string_view now, const Value& siblings);
Result<Value> referenceResolve(const Value& record, const Value& folders, std::string_view profileId,
                               std::string_view now, int64_t maxDepth);
Result<Value> referenceUnlink(const Value& record, std::string_view profileId, std::string_view now);

}  // namespace fg::store::directories
