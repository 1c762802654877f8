// Built-in templates, themes and workflows: records with fixed identities,
// so every device makes the same ones and sync meets them instead of
// doubling them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::canonical {

// "template" or "theme".
struct Family {
  std::string_view name;
  std::string_view idPrefix;
};
inline constexpr Family kTemplates{"template", "note-builtin-"};
inline constexpr Family kThemes{"theme", "theme-builtin-"};

Result<std::string> builtinId(const Family& f, std::string_view sourceId);
Result<std::string> referenceId(const Family& f, std::string_view profileId, std::string_view sourceId);
Result<Value> reference(const Family& f, std::string_view profileId, std::string_view sourceId,
                        std::optional<std::string> folderId, std::string_view now, std::string_view name);
// The built-in file {catalog, payloads} from its source.
Result<Value> builtin(const Family& f, const Value& source, std::string_view now, std::string_view profileId);
// The newer built-in when the source moved on and the stored one was not
// changed by the user; none otherwise.
Result<std::optional<Value>> upgrade(const Family& f, const Value& existing, const Value& source, std::string_view now,
                                     std::string_view profileId);

std::string workflowFolderId(std::string_view profileId);
Result<std::string> workflowFileId(std::string_view workflowId, std::string_view slot);
Result<std::string> workflowReferenceId(std::string_view profileId, std::string_view workflowId);
Result<Value> workflowReference(std::string_view profileId, std::string_view workflowId,
                                std::optional<std::string> folderId, std::string_view now, std::string_view name);
Result<Value> workflowProvision(std::string_view id, int64_t version, std::string_view name, const Value& definition,
                                const Value& files, const Value& context, std::string_view now,
                                std::string_view profileId, const Value& existing);

}  // namespace fg::store::canonical
