// Runs the built program as a user would and checks what it writes.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "reference.hpp"

namespace {

enum class stdout_to { file, dev_full, closed };

struct run_result {
    int status; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct file_closer {
    // A temporary file that fails to close loses nothing the test still needs.
    void operator()(std::FILE* file) const { std::fclose(file); } // NOLINT(cert-err33-c)
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::string read_all(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        text.append(buffer.data(), n);
    }
    return text;
}

// Runs argv with stdin from /dev/null, stdout as asked and stderr to a file.
run_result run(const std::vector<std::string>& argv, stdout_to where)
{
    const file_ptr out{std::tmpfile()};
    const file_ptr err{std::tmpfile()};
    if (!out || !err) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return {-1, {}, {}};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    switch (where) {
    case stdout_to::file:
        posix_spawn_file_actions_adddup2(&actions, fileno(out.get()), STDOUT_FILENO);
        break;
    case stdout_to::dev_full:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case stdout_to::closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), STDERR_FILENO);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        // posix_spawn takes char* for the C tradition; it does not write to them.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    run_result result{-1, {}, {}};
    if (spawn_error != 0) {
        ADD_FAILURE() << "posix_spawn " << args[0] << ": " << std::strerror(spawn_error);
    } else {
        int wait_status = 0;
        if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
            result.status = WEXITSTATUS(wait_status);
        }
        result.out = read_all(out.get());
        result.err = read_all(err.get());
    }
    return result;
}

// The report as it must read, built from the standard library's calendar.
std::string expected_report()
{
    std::string report = "Rok\n---\n";
    std::int32_t total = 0;
    for (std::int32_t year = reference::first_year; year <= reference::last_year; ++year) {
        const std::int32_t count = reference::friday_13ths_in(year);
        report += std::to_string(year) + " - " + std::to_string(count) + "\n";
        total += count;
    }
    report += "Celkem - " + std::to_string(total) + "\n";
    return report;
}

TEST(ExpectedReport, HasTheKnownShape)
{
    const std::string report = expected_report();
    EXPECT_EQ(report.size(), 921U);
    EXPECT_EQ(report.rfind("Rok\n---\n2001 - 2\n", 0), 0U);
    EXPECT_NE(report.find("\n2003 - 1\n"), std::string::npos);
    EXPECT_TRUE(report.ends_with("\n2100 - 1\nCelkem - 172\n"));
}

// Arguments are ignored: any of them give the report and status 0.
class Report : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Report, PrintsEveryYearAndTheTotal)
{
    std::vector<std::string> argv{FRIDAY13_PATH};
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    const run_result r = run(argv, stdout_to::file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_report());
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Args, Report,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"1999", "2000"},
                                         std::vector<std::string>{"", "-", "%s%n"}));

struct write_failure {
    const char* name;
    stdout_to where;
    bool line_buffered; // as on a terminal: each line is written, and fails, on its own
    int error;
};

void PrintTo(const write_failure& f, std::ostream* os)
{
    *os << f.name;
}

class ReportWriteFailure : public testing::TestWithParam<write_failure> {};

TEST_P(ReportWriteFailure, IsAnErrorNotASuccess)
{
    const write_failure& f = GetParam();
    std::vector<std::string> argv{FRIDAY13_PATH};
    if (f.line_buffered) {
        const std::string stdbuf = FRIDAY13_STDBUF;
        if (stdbuf.empty()) {
            GTEST_SKIP() << "stdbuf is not installed";
        }
        argv.insert(argv.begin(), {stdbuf, "-oL"});
    }
    const run_result r = run(argv, f.where);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string{"friday13: write error: "} + std::strerror(f.error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Stdout, ReportWriteFailure,
                         testing::Values(write_failure{"full", stdout_to::dev_full, false, ENOSPC},
                                         write_failure{"full_line_buffered", stdout_to::dev_full,
                                                       true, ENOSPC},
                                         write_failure{"closed", stdout_to::closed, false, EBADF}));

// The report is flushed once, at the end: to a file it is one write(2).
TEST(ReportToAFile, IsWrittenInOneCall)
{
    const std::string strace = FRIDAY13_STRACE;
    if (strace.empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    // strace logs to stderr, which the program leaves empty when all goes well.
    // LeakSanitizer cannot run under ptrace; a sanitized build leaves it off here.
    const run_result r = run(
        {strace, "-qq", "-e", "trace=write", "-E", "ASAN_OPTIONS=detect_leaks=0", FRIDAY13_PATH},
        stdout_to::file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_report());
    std::size_t writes = 0;
    for (std::size_t at = r.err.find("write(1,"); at != std::string::npos;
         at = r.err.find("write(1,", at + 1)) {
        ++writes;
    }
    EXPECT_EQ(writes, 1U) << r.err;
    EXPECT_NE(r.err.find(") = 921\n"), std::string::npos) << r.err;
}

struct memcheck_case {
    const char* name;
    stdout_to where;
    int status;
};

void PrintTo(const memcheck_case& c, std::ostream* os)
{
    *os << c.name;
}

class UnderValgrind : public testing::TestWithParam<memcheck_case> {};

// No invalid access and nothing left allocated, on success and on a failed
// write alike, and the same exit status as without valgrind.
TEST_P(UnderValgrind, RunsClean)
{
    const std::string valgrind = FRIDAY13_VALGRIND;
    if (valgrind.empty()) {
        GTEST_SKIP() << "valgrind is not installed, or the build is sanitized";
    }
    const memcheck_case& c = GetParam();
    const run_result r =
        run({valgrind, "-q", "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=all",
             "--errors-for-leak-kinds=all", FRIDAY13_PATH},
            c.where);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("=="), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Memcheck, UnderValgrind,
                         testing::Values(memcheck_case{"report", stdout_to::file, 0},
                                         memcheck_case{"full", stdout_to::dev_full, 1}));

} // namespace
