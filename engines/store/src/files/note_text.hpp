// What a note's Markdown text says about itself: the title it gives the
// note and its word count. The page shows both as the user types and the
// store writes both on every save, so there is one copy of each rule, here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fg::store::files {

inline constexpr std::string_view kUntitled = "Untitled";

// The first non-blank line that keeps text once its markup is gone: front
// matter, block references and HTML comments are left out; heading, quote,
// list and task marks, emphasis, strike, code ticks and link targets are
// dropped; tags go, wiki links after the name go and those inside it keep
// their text ("# Plan [[Other]] #idea" is "Plan"). Empty when no line has
// any.
std::string titleFromText(std::string_view content);

// As titleFromText, with "Untitled" when the text names nothing.
std::string deriveTitle(std::string_view content);

// Runs of non-white-space on every line, fenced code included, except the
// hidden property lines ("id::", "collapsed::") outside fences; outside
// fences the marks that open a line (a heading's "#"s, quote marks, list
// bullets and numbers, a task box) are markup, not words.
int64_t wordCount(std::string_view content);

}  // namespace fg::store::files
