// Prints, for each year from 2001 to 2100, on how many months the 13th is a
// Friday, and the total over the span.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "friday13.hpp"

namespace {

// Day offset 0 stands for 1 January 2001, which the Friday test relies on.
constexpr std::int32_t first_year = 2001;
constexpr std::int32_t end_year = 2101; // one past the last year reported
constexpr std::int32_t days_in_common_year = 365;

} // namespace

static_assert(std::is_same_v<std::int32_t, int>, "the report prints int32_t with %i");

int main()
{
    std::printf("Rok\n---\n");

    std::int32_t day_offset = 0;
    std::int32_t total = 0;
    for (std::int32_t year = first_year; year < end_year; ++year) {
        // Adds the leap day to day_offset in a leap year; the 365 are ours.
        const std::int32_t count = count_friday_13ths(year, day_offset);
        std::printf("%i - %i\n", year, count);
        total += count;
        day_offset += days_in_common_year;
    }
    std::printf("Celkem - %i\n", total);

    // A full disk or a closed stdout must not pass for a saved report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno;
        // Should stderr fail too, the exit status still tells.
        // NOLINTNEXTLINE(cert-err33-c)
        std::fprintf(stderr, "friday13: write error: %s\n", std::strerror(error));
        return 1;
    }
    return 0;
}
