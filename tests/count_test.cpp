#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "friday13.hpp"
#include "reference.hpp"

namespace {

namespace chr = std::chrono;

TEST(ThirteenthDayOfYear, MatchesTheCalendarOfACommonYear)
{
    const chr::year common_year{2001};
    ASSERT_FALSE(common_year.is_leap());
    for (unsigned month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        const std::int32_t day_of_year =
            reference::days_since_start({common_year, chr::month{month}, chr::day{13}}) + 1;
        EXPECT_EQ(thirteenth_day_of_year.at(month - 1), day_of_year);
    }
}

TEST(IsLeapYear, AgreesWithTheGregorianCalendarOverTheSpan)
{
    for (std::int32_t year = reference::first_year; year <= reference::last_year; ++year) {
        EXPECT_EQ(is_leap_year(year), chr::year{year}.is_leap()) << year;
    }
}

struct year_case {
    std::int32_t year;
    std::int32_t day_offset; // days from 1 January 2001 to 1 January of year
    std::int32_t count;
    bool leap;
    const char* why;
};

// Known years, worked out by hand, each for the fault it catches.
constexpr std::array year_cases{
    year_case{2001, 0, 2, false, "April and July; the walk starts here"},
    year_case{2003, 730, 1, false, "June only; a test for Saturday gives 2"},
    year_case{2004, 1095, 2, true, "February and August; a leap day added before February gives 1"},
    year_case{2015, 5113, 3, false, "February, March and November; a year with three"},
    year_case{2020, 6939, 2, true, "March and November; a leap day added before February gives 3"},
    year_case{2100, 36159, 1, false, "August; a century year is not leap, so the offset stays"},
};

// Names each case by its year, in failure messages and in CTest's list.
void PrintTo(const year_case& c, std::ostream* os)
{
    *os << c.year;
}

class CountFriday13ths : public testing::TestWithParam<year_case> {};

TEST_P(CountFriday13ths, CountsTheYearAndHandsBackTheLeapDay)
{
    const year_case& c = GetParam();
    SCOPED_TRACE(c.why);
    std::int32_t day_offset = c.day_offset;
    EXPECT_EQ(count_friday_13ths(c.year, day_offset), c.count);
    EXPECT_EQ(day_offset, c.day_offset + (c.leap ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Years, CountFriday13ths, testing::ValuesIn(year_cases));

// Walks the years exactly as the report does and checks every step against
// the calendar: the offset going in, the count, and the offset coming out.
TEST(CountFriday13ths, WalkOverTheSpanAgreesWithTheCalendar)
{
    std::int32_t day_offset = 0;
    for (std::int32_t year = reference::first_year; year <= reference::last_year; ++year) {
        SCOPED_TRACE(year);
        const chr::year y{year};
        const std::int32_t on_entry = reference::days_since_start(y / chr::January / 1);
        ASSERT_EQ(day_offset, on_entry);
        EXPECT_EQ(count_friday_13ths(year, day_offset), reference::friday_13ths_in(year));
        EXPECT_EQ(day_offset, on_entry + (y.is_leap() ? 1 : 0));
        day_offset += 365;
    }
    EXPECT_EQ(day_offset, 36524);
    EXPECT_EQ(day_offset, reference::days_since_start(chr::year{2101} / chr::January / 1));
}

} // namespace
