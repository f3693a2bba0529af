// The expected report is built from the standard library's calendar; these
// pin it to facts known without either calendar.

#include <cstddef>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "reference.hpp"

namespace {

struct line_end_case {
    const char* name;
    const char* line_end;
    std::size_t bytes; // 103 lines
};

void PrintTo(const line_end_case& c, std::ostream* os)
{
    *os << c.name;
}

class ExpectedReport : public testing::TestWithParam<line_end_case> {};

TEST_P(ExpectedReport, HasTheKnownShape)
{
    const std::string nl = GetParam().line_end;
    const std::string report = reference::expected_report(nl);
    EXPECT_EQ(report.size(), GetParam().bytes);
    EXPECT_EQ(report.rfind("Rok" + nl + "---" + nl + "2001 - 2" + nl, 0), 0U);
    // A test for Saturday instead of Friday would give 2 here.
    EXPECT_NE(report.find(nl + "2003 - 1" + nl), std::string::npos);
    EXPECT_TRUE(report.ends_with(nl + "2100 - 1" + nl + "Celkem - 172" + nl));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ExpectedReport,
                         testing::Values(line_end_case{"posix", "\n", 921},
                                         line_end_case{"windows", "\r\n", 1024}));

} // namespace
