/*
 * Passes log records to one process-wide sink, kept in an atomic pointer, and drops them while
 * none is set.
 */
#include "ferngrove/speech/log.hpp"

#include <atomic>

namespace ferngrove::speech {

namespace {
std::atomic<LogSink> g_sink{nullptr};
}

void set_log_sink(LogSink sink) { g_sink.store(sink); }

void log_record(LogLevel level, std::string_view target, std::string_view text) {
  if (LogSink sink = g_sink.load()) sink(level, target, text);
}

}  // namespace ferngrove::speech
