// The default main context run on a thread of its own, as the event loop
// runs it: bus signals and plug-in answers arrive there. Stopped before
// whatever it serves goes.
#pragma once

#include <glib.h>

#include <thread>

class LoopThread {
 public:
  LoopThread() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~LoopThread() {
    while (!g_main_loop_is_running(loop_)) std::this_thread::yield();
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

 private:
  GMainLoop* loop_;
  std::thread thread_;
};
