#include "friday13.hpp"

#include <cstddef>

namespace {

// Day number n is the n-th day counting 1 January 2001 as day 1. That day was
// a Monday, so n % 7 gives 1 for Monday through 6 for Saturday, 0 for Sunday.
constexpr std::int32_t days_in_week = 7;
constexpr std::int32_t friday = 5;

// 29 February falls after 13 February and before 13 March.
constexpr std::size_t february = 1;

} // namespace

const std::array<std::int32_t, 12> thirteenth_day_of_year{
    13, 44, 72, 103, 133, 164, 194, 225, 256, 286, 317, 347,
};

bool is_leap_year(std::int32_t year) noexcept
{
    return year % 4 == 0 && year % 100 != 0;
}

std::int32_t count_friday_13ths(std::int32_t year, std::int32_t& day_offset) noexcept
{
    const bool leap = is_leap_year(year);
    std::int32_t count = 0;
    for (std::size_t month = 0; month < thirteenth_day_of_year.size(); ++month) {
        // Day numbers stay positive (13 to 36506 over 2001-2100), so % is the
        // ordinary remainder.
        if ((thirteenth_day_of_year[month] + day_offset) % days_in_week == friday) {
            ++count;
        }
        if (month == february && leap) {
            ++day_offset;
        }
    }
    return count;
}
