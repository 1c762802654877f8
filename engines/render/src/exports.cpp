// The render engine's own operations, beside its families' (each family's
// folder has its exports.cpp).
#include "export_helpers.hpp"

FG_EXPORT("fg_init") int32_t fg_init() { return 1; }

FG_EXPORT("renderVersion") fg::wasm::Ref renderVersion() { return fg::wasm::textRef("1"); }
