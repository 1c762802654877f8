// The file reads of a repository: files.list, files.search, files.read and
// files.outline, each bounded in what it reads and returns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "ferngrove/project/operations.hpp"
#include "ferngrove/project_native/containment.hpp"
#include "ferngrove/project_native/error.hpp"

namespace ferngrove::project_native {

inline constexpr uint64_t kSearchFileCeiling = 4194304;
inline constexpr uint64_t kSearchCallBudget = 67108864;
inline constexpr size_t kBinaryProbeBytes = 8192;
inline constexpr size_t kMatchTextBytes = 512;
inline constexpr size_t kWireBudget = 1400001;
inline constexpr uint64_t kReadFileCeiling = 67108864;
inline constexpr uint64_t kReadWindowBytes = 917504;
inline constexpr uint64_t kOutlineFileCeiling = 4194304;
inline constexpr size_t kOutlineSymbols = 500;
inline constexpr size_t kSignatureBytes = 256;

NativeResult<project::PagedPaths> list_files(const ContainedRoot& root, const project::ListFilesRequest& request);
NativeResult<project::SearchResultPage> search_files(const ContainedRoot& root,
                                                     const project::SearchFilesRequest& request);
NativeResult<project::ReadFileResult> read_file(const ContainedRoot& root, const project::ReadFileRequest& request);
NativeResult<project::OutlineResult> outline_file(const ContainedRoot& root,
                                                  const project::OutlineFileRequest& request);

// The scope prefix of a list or search ("under" as requested), none for the
// whole tree. denied("files.list", ".git is not listable"), the errors of
// resolve_existing, io("stat directory"), invalid("under", "{} is not a
// directory").
NativeResult<std::optional<std::string>> normalize_under(const ContainedRoot& root,
                                                         const std::optional<project::RelativeProjectPath>& under);

// Cuts the text by quarters (at character boundaries) until its JSON string
// form is below kWireBudget; the position moves back by what was cut.
std::pair<std::string, uint64_t> fit_wire_budget(std::string text, uint64_t position);

}  // namespace ferngrove::project_native
