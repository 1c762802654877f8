// Shared values keyed by their type. Registered once before the event loop
// starts, looked up from any thread afterwards; the registry owns them until
// the process ends.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

// The type's full name as the program spells it ("ferngrove_lib::MailState").
std::string type_name(const std::type_info& t);

// Writes the message and a line break to standard error and ends the
// process with status 101: a programming error, not a recoverable one.
[[noreturn]] void fatal(const std::string& message);

class StateRegistry {
 public:
  // "state for type '{}' is already being managed" for a second registration.
  template <class T>
  support::Status<> manage(std::shared_ptr<T> value) {
    return manage_raw(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(get_raw(typeid(T)));
  }
  // Stops the process with "state() called before manage() for {}" when T
  // was never registered.
  template <class T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) fatal("state() called before manage() for " + type_name(typeid(T)));
    return *p;
  }
  // Full type names in registration order.
  std::vector<std::string> names() const;

 private:
  support::Status<> manage_raw(const std::type_info& t, std::shared_ptr<void> v);
  std::shared_ptr<void> get_raw(const std::type_info& t) const;

  struct Entry {
    std::type_index type;
    std::string name;
    std::shared_ptr<void> value;
  };
  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace ferngrove::shell
