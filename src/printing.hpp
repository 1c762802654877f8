// Native print requests: the record, its reader and checks, and the command
// row. This platform checks every request and then refuses it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "command.hpp"

namespace ferngrove_lib {

enum class NativePrintOrientation { Portrait, Landscape };

struct NativePrintRequest {
  std::string title;
  std::string html;
  double page_width_points = 0;
  double page_height_points = 0;
  NativePrintOrientation orientation = NativePrintOrientation::Portrait;
  uint64_t page_count = 0;
};

// Reads the command's `request` argument: an object of the six keys or an
// array of six values in field order; the reader's error text on refusal.
Result<NativePrintRequest> read_print_request(const Json& v);
// The first failed check's text, in the checks' fixed order.
Status<> validate(const NativePrintRequest& request);

std::span<const Command> printing_commands();

}  // namespace ferngrove_lib
