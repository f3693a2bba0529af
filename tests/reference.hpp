#pragma once

// The Gregorian calendar as the standard library knows it: an independent
// reference for the program's own day counting.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The report as it must read, each line ended by line_end: "\n" on POSIX,
// "\r\n" on Windows.
inline std::string expected_report(std::string_view line_end)
{
    std::string report;
    const auto line = [&report, line_end](const std::string& text) {
        report += text;
        report += line_end;
    };
    line("Rok");
    line("---");
    std::int32_t total = 0;
    for (std::int32_t year = first_year; year <= last_year; ++year) {
        const std::int32_t count = friday_13ths_in(year);
        line(std::to_string(year) + " - " + std::to_string(count));
        total += count;
    }
    line("Celkem - " + std::to_string(total));
    return report;
}

// Command lines after the program's name that must change nothing: none,
// an option, years, and texts that a careless printf would take as a format.
inline std::vector<std::vector<std::string>> ignored_arguments()
{
    return {{}, {"--help"}, {"1999", "2000"}, {"", "-", "%s%n"}};
}

} // namespace reference
