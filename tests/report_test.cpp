// Runs the built program as a user would on a POSIX system and checks what
// it writes.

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

// The environment handed to the program, the C library's own (hence mutable
// and global). POSIX defines it, but no header need declare it: glibc does
// only under _GNU_SOURCE, macOS not at all.
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables,readability-redundant-declaration)
extern char** environ;
}

// AddressSanitizer, from FRIDAY13_SANITIZE or from flags set by hand: GCC
// defines the macro, Clang 14 answers only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define FRIDAY13_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FRIDAY13_ASAN 1
#endif
#endif
#ifdef FRIDAY13_ASAN
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

namespace {

// A program built for another architecture runs under its emulator
// (qemu-user, with the sysroot of the architecture's libraries), which the
// test must start itself: the kernel cannot.
#if FRIDAY13_EMULATED
constexpr bool emulated = true;
#else
constexpr bool emulated = false;
#endif

// The program under test is the one linked statically.
constexpr bool static_program = FRIDAY13_STATIC;

// The command line that starts the program under test.
std::vector<std::string> program()
{
#if FRIDAY13_EMULATED
    return {FRIDAY13_EMULATOR, FRIDAY13_PATH};
#else
    return {FRIDAY13_PATH};
#endif
}

enum class stdout_to { file, dev_full, closed };

// /dev/full is there on Linux and the BSDs, not everywhere POSIX is.
bool lacks_device_for(stdout_to where)
{
    return where == stdout_to::dev_full && access("/dev/full", W_OK) != 0;
}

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

// The environment of this process with one more ASAN_OPTIONS option, or as
// it is when option is empty.
std::vector<std::string> environment_with_asan_option(const std::string& option)
{
    std::vector<std::string> env;
    std::string asan_options;
    // environ is a C array ended by a null pointer.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string var = *entry;
        if (var.starts_with("ASAN_OPTIONS=")) {
            asan_options = var.substr(var.find('=') + 1);
        } else {
            env.push_back(var);
        }
    }
    if (!option.empty()) {
        asan_options += (asan_options.empty() ? "" : ":") + option;
    }
    if (!asan_options.empty()) {
        env.push_back("ASAN_OPTIONS=" + asan_options);
    }
    return env;
}

// posix_spawn takes char* for the C tradition; it does not write to them.
std::vector<char*> c_strings(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs argv with stdin from /dev/null, stdout as asked and stderr to a file,
// in this process's environment with asan_option added to ASAN_OPTIONS.
run_result run(const std::vector<std::string>& argv, stdout_to where,
               const std::string& asan_option = "")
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

    const std::vector<std::string> env = environment_with_asan_option(asan_option);
    std::vector<char*> args = c_strings(argv);
    std::vector<char*> envp = c_strings(env);

    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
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

std::string expected_report()
{
    return reference::expected_report("\n");
}

// Arguments are ignored: any of them give the report and status 0.
class Report : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Report, PrintsEveryYearAndTheTotal)
{
    std::vector<std::string> argv = program();
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    const run_result r = run(argv, stdout_to::file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_report());
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Args, Report, testing::ValuesIn(reference::ignored_arguments()));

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
    if (lacks_device_for(f.where)) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    std::vector<std::string> argv = program();
    std::string asan_option;
    if (f.line_buffered) {
        const std::string stdbuf = FRIDAY13_STDBUF;
        if (stdbuf.empty()) {
            GTEST_SKIP() << "stdbuf is not installed";
        }
        // stdbuf has the dynamic loader preload a library of its own.
        if (static_program) {
            GTEST_SKIP() << "stdbuf cannot reach a statically linked program";
        }
        if (emulated) {
            GTEST_SKIP() << "a program under qemu cannot load stdbuf's library, this machine's";
        }
        argv.insert(argv.begin(), {stdbuf, "-oL"});
        // stdbuf preloads its library ahead of a shared ASan runtime (GCC's),
        // which ASan would otherwise refuse to start with.
        if (address_sanitizer) {
            asan_option = "verify_asan_link_order=0";
        }
    }
    const run_result r = run(argv, f.where, asan_option);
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
    if (run({strace, "-qq", "-o", "/dev/null", strace, "-V"}, stdout_to::file).status != 0) {
        GTEST_SKIP() << "strace cannot trace here (ptrace is denied)";
    }
    // strace logs to stderr, which the program leaves empty when all goes well.
    // LeakSanitizer cannot run under ptrace, so a sanitized program runs without it.
    std::vector<std::string> argv{strace, "-qq", "-e", "trace=write"};
    const std::vector<std::string> command = program();
    argv.insert(argv.end(), command.begin(), command.end());
    const run_result r = run(argv, stdout_to::file, address_sanitizer ? "detect_leaks=0" : "");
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
        GTEST_SKIP() << "valgrind is not installed";
    }
    if (address_sanitizer) {
        GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
    }
    if (emulated) {
        GTEST_SKIP() << "valgrind runs programs of this machine's architecture only";
    }
    // It replaces malloc and knows the C library's own ways only in the
    // shared library: in a static copy it reports false errors.
    if (static_program) {
        GTEST_SKIP() << "valgrind cannot check a statically linked program";
    }
    const memcheck_case& c = GetParam();
    if (lacks_device_for(c.where)) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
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
