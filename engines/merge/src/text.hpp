// Three-way merges of texts (local, base, remote), line by line, and the
// "content" merges, which also take changes both sides made to different
// words of the same line. Lines keep their line breaks ("\n" or "\r\n"), so
// a line with and without a final break differ, as they do to git.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diff3.hpp"

namespace fg::merge {

// A stretch of a merged text: clean, or both sides' texts where they
// changed it apart (each with its own line breaks).
struct Region {
  bool conflict = false;
  std::string content;
  std::string local;
  std::string remote;
};

enum class Grain { Lines, Words };

// Lines with their breaks; the last one may lack one.
Tokens splitLines(std::string_view text);
// Runs of word characters (letters, digits, "_", any non-ASCII), runs of
// blanks, line breaks, and every other character on its own.
Tokens splitWords(std::string_view text);

// The merge as regions, consecutive clean ones joined. With Words, a
// stretch of lines both sides changed is merged again word by word, and
// taken when that leaves no conflict.
std::vector<Region> mergeRegions(std::string_view local, std::string_view base, std::string_view remote, Grain grain);

// {"regions":[{"type":"clean","content"}|{"local","remote"}],"hasConflicts"}
std::string regionsJson(const std::vector<Region>& regions);

// The merged text, each conflict written as `git merge-file --diff3` writes
// it with the labels local, base and remote (same markers, same line breaks).
std::string mergeWithMarkers(std::string_view local, std::string_view base, std::string_view remote, Grain grain);

}  // namespace fg::merge
