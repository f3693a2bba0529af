#pragma once

#include <array>
#include <cstdint>

// Day of the year (1-based) of each month's 13th in a common year, January
// first: 13 plus the lengths of the months before it. There is no leap-year
// table; a leap day reaches March to December through the day offset.
extern const std::array<std::int32_t, 12> thirteenth_day_of_year;

// True when year is divisible by 4 and not by 100. Without the 400-year rule
// it agrees with the Gregorian calendar from 2001 to 2399 (and 1601 to 1999),
// not in 2000 or 2400: do not use it outside the years it agrees over.
bool is_leap_year(std::int32_t year) noexcept;

// How many of year's months have their 13th on a Friday (0 to 12).
// day_offset is the number of days from 1 January 2001 to 1 January of year.
// In a leap year the leap day is added to it once February has been tested,
// so day_offset comes back 1 greater; otherwise it comes back unchanged. The
// caller adds the year's 365 days.
std::int32_t count_friday_13ths(std::int32_t year, std::int32_t& day_offset) noexcept;
