// The holiday table: US federal holidays (with the weekday on which one
// that falls on a weekend is observed) and, when asked for, observances.
#pragma once

#include <string_view>

#include "record.hpp"

namespace fg::store::holidays {

// Entries dated from `from` to `to` (YYYY-MM-DD, both included), in date
// order: {id, name, date, observed, observance}.
Result<Value> calendarHolidays(std::string_view region, const Value& options, std::string_view from,
                               std::string_view to);

}  // namespace fg::store::holidays
