// Events the native side sends to one page. A page receives an event only
// once it listens to the event's name; until then the event waits, in
// order, so that nothing sent while a page is still starting is lost.
#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferngrove::shell {

class EventQueue {
 public:
  // Held for a page that never listens, the oldest go first.
  static constexpr size_t kMaxHeld = 1024;

  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };

  bool listens(std::string_view name) const { return listening_.find(name) != listening_.end(); }
  // Keeps an event for a name nobody listens to yet.
  void hold(std::string name, std::string payload);
  // The page listens to `name` from now on: the events of that name held
  // so far, oldest first, to be delivered now. The others stay held.
  std::vector<Event> listen(std::string name);
  // A new document listens to nothing yet; what is held stays for it.
  void new_document() { listening_.clear(); }
  size_t held() const { return held_.size(); }

 private:
  std::set<std::string, std::less<>> listening_;
  std::deque<Event> held_;
};

}  // namespace ferngrove::shell
