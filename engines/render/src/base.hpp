// What the render engine's rules share: the engines' result types and JSON
// layer, under short names.
#pragma once

#include "boundary.hpp"
#include "json.hpp"

namespace fg::render {

using json::Value;
using wasm::Err;
using wasm::Result;
using wasm::Status;
using wasm::okStatus;

}  // namespace fg::render
