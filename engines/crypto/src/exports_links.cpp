// The engine exports of the links family (see exports.cpp for the calling
// convention).
#include <sodium.h>

#include "primitives.hpp"
