// The one error of the native project workspaces. Its display text is what
// the user reads; the command layer picks the error code from the case.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "ferngrove/project/error.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::project_native {

class NativeError {
 public:
  struct Project {
    project::ProjectError error;
  };
  struct Denied {
    std::string_view operation;  // static text
    std::string reason;
  };
  struct Containment {
    std::string message;
  };
  struct Io {
    std::string context;
    std::error_code source;
  };
  using Case = std::variant<Project, Denied, Containment, Io>;

  NativeError(project::ProjectError e) : case_(Project{std::move(e)}) {}
  NativeError(Case c) : case_(std::move(c)) {}

  static NativeError invalid(std::string_view field, std::string_view message) {
    return NativeError(project::ProjectError::invalid(field, message));
  }
  static NativeError io(std::string_view context, std::error_code source) {
    return NativeError(Case(Io{std::string(context), source}));
  }
  // The calling thread's errno as the source.
  static NativeError io_errno(std::string_view context);
  static NativeError denied(std::string_view operation, std::string_view reason) {
    return NativeError(Case(Denied{operation, std::string(reason)}));
  }
  static NativeError containment(std::string_view message) {
    return NativeError(Case(Containment{std::string(message)}));
  }

  const Case& get() const { return case_; }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&case_);
  }
  // "invalid {}: {}" and the other ProjectError texts; "{} denied: {}";
  // "path containment violation: {}"; "{}: {}" (context, system text).
  std::string display() const;

 private:
  Case case_;
};

template <class T>
using NativeResult = support::Result<T, NativeError>;
using NativeStatus = support::Status<NativeError>;

}  // namespace ferngrove::project_native
