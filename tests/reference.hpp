#pragma once

// The Gregorian calendar as the standard library knows it: an independent
// reference for the program's own day counting.

#include <chrono>
#include <cstdint>

namespace reference {

namespace chr = std::chrono;

inline constexpr std::int32_t first_year = 2001;
inline constexpr std::int32_t last_year = 2100;

inline chr::sys_days first_day()
{
    return chr::year{first_year} / chr::January / 1;
}

// Days from 1 January 2001 to the given date.
inline std::int32_t days_since_start(chr::year_month_day date)
{
    return static_cast<std::int32_t>((chr::sys_days{date} - first_day()).count());
}

inline std::int32_t friday_13ths_in(std::int32_t year)
{
    std::int32_t count = 0;
    for (unsigned month = 1; month <= 12; ++month) {
        const chr::year_month_day date{chr::year{year}, chr::month{month}, chr::day{13}};
        if (chr::weekday{chr::sys_days{date}} == chr::Friday) {
            ++count;
        }
    }
    return count;
}

} // namespace reference
