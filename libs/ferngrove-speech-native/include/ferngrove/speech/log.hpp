// The speech library's few diagnostics. Records go to the sink installed
// here; with none installed (the application installs none) they are dropped.
#pragma once

#include <string_view>

namespace ferngrove::speech {

enum class LogLevel { Info, Warn };
using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view text);

void set_log_sink(LogSink sink);  // nullptr removes it
void log_record(LogLevel level, std::string_view target, std::string_view text);

}  // namespace ferngrove::speech
