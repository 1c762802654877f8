/*
 * Stores shared values by their C++ type, refusing a second one for the same type, in a list
 * guarded by a reader-writer lock, with helpers that make type names readable and end the process
 * on a fatal error.
 */
#include "ferngrove/shell/state.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace ferngrove::shell {

std::string type_name(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : t.name();
  std::free(d);
  return out;
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // Runs no atexit handlers or static destructors and need not flush streams, hence the fflush
  // before it.
  std::_Exit(101);
}

support::Status<> StateRegistry::manage_raw(const std::type_info& t, std::shared_ptr<void> v) {
  // One exclusive lock covers search and insertion, so two threads cannot both register the same
  // type.
  std::unique_lock lock(mu_);
  for (const Entry& e : entries_)
    if (e.type == std::type_index(t))
      return support::err("state for type '" + e.name + "' is already being managed");
  entries_.push_back({std::type_index(t), type_name(t), std::move(v)});
  return support::ok_unit;
}

std::shared_ptr<void> StateRegistry::get_raw(const std::type_info& t) const {
  std::shared_lock lock(mu_);
  for (const Entry& e : entries_)
    if (e.type == std::type_index(t)) return e.value;
  return nullptr;
}

std::vector<std::string> StateRegistry::names() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.push_back(e.name);
  return out;
}

}  // namespace ferngrove::shell
