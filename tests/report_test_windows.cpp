// Runs the built program on Windows as a console would, with standard output
// and standard error handed over as handles, and checks what it writes.

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "reference.hpp"

namespace {

struct handle_closer {
    // A temporary file that fails to close loses nothing the test still needs.
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using handle_ptr = std::unique_ptr<void, handle_closer>;

struct run_result {
    DWORD status;
    std::string out;
    std::string err;
};

// The program is built into the directory of the test program.
std::wstring program_path()
{
    std::array<wchar_t, 32768> path{};
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring directory(path.data(), n);
    directory.resize(directory.find_last_of(L"\\/") + 1);
    return directory + L"friday13.exe";
}

// wine maps the root of the Unix file system to drive Z:.
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

handle_ptr open_inheritable(const std::wstring& path, DWORD access, DWORD creation, DWORD flags)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE handle =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inherit, creation, flags, nullptr);
    return handle_ptr{handle == INVALID_HANDLE_VALUE ? nullptr : handle};
}

// A new empty file, gone once the last handle to it is closed.
handle_ptr temporary_file()
{
    std::array<wchar_t, MAX_PATH + 1> directory{};
    std::array<wchar_t, MAX_PATH + 1> path{};
    if (GetTempPathW(static_cast<DWORD>(directory.size()), directory.data()) == 0 ||
        GetTempFileNameW(directory.data(), L"f13", 0, path.data()) == 0) {
        return nullptr;
    }
    return open_inheritable(path.data(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
}

std::string read_all(HANDLE file)
{
    std::string text;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        ADD_FAILURE() << "SetFilePointer: error " << GetLastError();
        return text;
    }
    std::array<char, 4096> buffer{};
    DWORD n = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) != 0 &&
           n > 0) {
        text.append(buffer.data(), n);
    }
    return text;
}

// Runs the program with args (ASCII), stdin from NUL, stdout to out (a
// temporary file when null) and stderr to a temporary file.
run_result run(const std::vector<std::string>& args, handle_ptr out = nullptr)
{
    const bool out_is_file = out == nullptr;
    if (out_is_file) {
        out = temporary_file();
    }
    const handle_ptr err = temporary_file();
    const handle_ptr in = open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING, 0);
    if (!out || !err || !in) {
        ADD_FAILURE() << "CreateFileW: error " << GetLastError();
        return {~DWORD{0}, {}, {}};
    }

    const std::wstring program = program_path();
    std::wstring command_line = L"\"" + program + L"\"";
    for (const std::string& arg : args) {
        command_line += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &startup, &process) == 0) {
        ADD_FAILURE() << "CreateProcessW: error " << GetLastError();
        return {~DWORD{0}, {}, {}};
    }
    const handle_ptr thread{process.hThread};
    const handle_ptr child{process.hProcess};
    run_result result{~DWORD{0}, {}, {}};
    if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
        GetExitCodeProcess(child.get(), &result.status) == 0) {
        ADD_FAILURE() << "waiting for the program: error " << GetLastError();
    }
    if (out_is_file) {
        result.out = read_all(out.get());
    }
    result.err = read_all(err.get());
    return result;
}

// Arguments are ignored: any of them give the report and status 0.
class Report : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Report, PrintsEveryYearAndTheTotalInLinesEndedByCrLf)
{
    const run_result r = run(GetParam());
    EXPECT_EQ(r.status, 0U);
    EXPECT_EQ(r.out, reference::expected_report("\r\n"));
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Args, Report, testing::ValuesIn(reference::ignored_arguments()));

TEST(ReportToAFullDisk, IsAnErrorNotASuccess)
{
    if (!under_wine()) {
        GTEST_SKIP() << "Windows has no device that is always full; under wine, /dev/full is one";
    }
    handle_ptr full = open_inheritable(L"Z:\\dev\\full", GENERIC_WRITE, OPEN_EXISTING, 0);
    ASSERT_TRUE(full) << "CreateFileW Z:\\dev\\full: error " << GetLastError();
    const run_result r = run({}, std::move(full));
    EXPECT_EQ(r.status, 1U);
    EXPECT_EQ(r.err, "friday13: write error: No space left on device\r\n");
}

} // namespace
