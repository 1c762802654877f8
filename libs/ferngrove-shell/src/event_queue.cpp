/*
 * Events of all names share one queue and its limit; listen() splits it by name, and both the part
 * handed out and the part kept stay in order.
 */
#include "event_queue.hpp"

namespace ferngrove::shell {

void EventQueue::hold(std::string name, std::string payload) {
  if (held_.size() >= kMaxHeld) held_.pop_front();
  held_.push_back({std::move(name), std::move(payload)});
}

std::vector<EventQueue::Event> EventQueue::listen(std::string name) {
  std::vector<Event> now;
  std::deque<Event> keep;
  for (Event& e : held_) {
    if (e.name == name)
      now.push_back(std::move(e));
    else
      keep.push_back(std::move(e));
  }
  held_.swap(keep);
  listening_.insert(std::move(name));
  return now;
}

}  // namespace ferngrove::shell
