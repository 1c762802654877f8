/*
 * Builds errors from errno and renders each kind of error as text. io_errno() reads errno when it
 * is called, so it must directly follow the failed system call, before another call can overwrite
 * the value.
 */
#include "ferngrove/project_native/error.hpp"

#include <cerrno>

namespace ferngrove::project_native {

NativeError NativeError::io_errno(std::string_view context) {
  return io(context, std::error_code(errno, std::generic_category()));
}

std::string NativeError::display() const {
  struct Visit {
    std::string operator()(const Project& p) const { return p.error.display(); }
    std::string operator()(const Denied& d) const { return std::string(d.operation) + " denied: " + d.reason; }
    std::string operator()(const Containment& c) const { return "path containment violation: " + c.message; }
    std::string operator()(const Io& io) const { return io.context + ": " + io.source.message(); }
  };
  return std::visit(Visit{}, case_);
}

}  // namespace ferngrove::project_native
