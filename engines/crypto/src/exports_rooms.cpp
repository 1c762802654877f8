// The engine exports of the rooms family (see exports.cpp for the calling
// convention).
#include <sodium.h>

#include "primitives.hpp"
