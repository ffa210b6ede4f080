// homothety-render on Windows as a user runs it: the picture it writes, in folders named in any
// script and deeper than 260 characters, devices and folders as OUTPUT, an existing file's
// attributes, leftovers of killed runs and an interrupted run. The POSIX behaviours (modes,
// owners, FIFOs, signals) have these counterparts here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestPictures.h"
#include "core/DrawingSurface.h"
#include "files/WideNamesWin32.h"

namespace {

using files::SystemPath;
using files::Wide;

struct Result {
    DWORD exitCode = ~DWORD{0};
    std::string out;  // standard output and error together
};

std::wstring QuoteArgument(const std::wstring& a)
{
    // As CommandLineToArgvW splits it: backslashes before a quote doubled, the quote escaped.
    std::wstring quoted = L"\"";
    int backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// Starts `program` with UTF-8 arguments and its output in a pipe; with `started`, calls it with
// the process once the first line of output has come, before waiting for the end.
Result RunProgram(const std::string& program, const std::vector<std::string>& args, DWORD flags = 0,
                  void (*started)(const PROCESS_INFORMATION&) = nullptr)
{
    std::wstring command = QuoteArgument(Wide(program));
    for (const std::string& a : args)
        command += L" " + QuoteArgument(Wide(a));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        throw std::runtime_error("CreatePipe");
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const BOOL created =
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    if (!created) {
        ::CloseHandle(readEnd);
        throw std::runtime_error("CreateProcessW " + program);
    }
    Result result;
    char buffer[4096];
    DWORD n = 0;
    bool told = false;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        result.out.append(buffer, n);
        if (started && !told && result.out.find('\n') != std::string::npos) {
            told = true;
            started(process);
        }
    }
    ::CloseHandle(readEnd);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &result.exitCode);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return result;
}

Result Render(const std::vector<std::string>& args)
{
    return RunProgram(HOMOTHETY_RENDER, args);
}

// Files by UTF-8 name, through the long form, so that any name the tests make can be reached.
void Write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = ::_wfopen(SystemPath(name).c_str(), L"wb");
    ASSERT_NE(nullptr, f) << name;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::vector<uint8_t> Read(const std::string& name)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = ::_wfopen(SystemPath(name).c_str(), L"rb");
    if (!f)
        return bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((SystemPath(folder) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = files::Utf8(entry.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes the Draw run paints into a picture, as homothety-render must write them.
std::vector<uint8_t> Expected(const picture::Bitmap& input)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), input);
    core::ImageControl image;
    DrawingSurface surface(&image);
    surface.DrawHomothety(dir.File("in.bmp"), nullptr);
    testpics::WriteFile(dir.File("expected.bmp"), image.Picture().Bitmap());
    return testpics::ReadBytes(dir.File("expected.bmp"));
}

TEST(RenderWin, HelpAndVersion)
{
    const Result help = Render({"--help"});
    EXPECT_EQ(0u, help.exitCode);
    EXPECT_NE(std::string::npos, help.out.find("Usage: homothety-render INPUT.bmp OUTPUT.bmp\n"));
    EXPECT_EQ(std::string::npos, help.out.find('\r'));  // lines end as on other systems
    const Result version = Render({"--version"});
    EXPECT_EQ(0u, version.exitCode);
    EXPECT_EQ("homothety-render " HOMOTHETY_VERSION "\n", version.out);
    EXPECT_EQ(2u, Render({}).exitCode);
}

// The picture lands whole in folders of any script and beyond the old 260-character limit, and
// nothing else is left beside it.
TEST(RenderWin, WritesThePictureInAnyFolder)
{
    testpics::TempDir dir;
    const picture::Bitmap input = testpics::Random(61, 37, 3);
    const std::vector<uint8_t> expected = Expected(input);
    std::string deep = dir.File("deep");
    while (deep.size() < 300)
        deep += "/a-folder-of-twenty-chars";
    const struct {
        const char* name;
        std::string folder;
    } cases[] = {
        {"plain", dir.File("plain")},
        {"scripts", dir.File("Ελληνικά русский 日本語 עברית")},
        {"deep", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string partial;
        for (std::size_t at = 0; at != std::string::npos;) {
            at = c.folder.find('/', at + 1);
            partial = c.folder.substr(0, at);
            ::CreateDirectoryW(SystemPath(partial).c_str(), nullptr);
        }
        const std::string in = c.folder + "/in ž.bmp", out = c.folder + "/out ž.bmp";
        std::vector<uint8_t> inputBytes;
        {
            testpics::TempDir scratch;
            testpics::WriteFile(scratch.File("in.bmp"), input);
            inputBytes = testpics::ReadBytes(scratch.File("in.bmp"));
        }
        Write(in, inputBytes);
        for (int time = 0; time < 2; ++time) {  // a new name, then over the existing file
            const Result r = Render({in, out});
            EXPECT_EQ(0u, r.exitCode) << r.out;
            EXPECT_EQ("", r.out);
            EXPECT_EQ(expected, Read(out));
            EXPECT_EQ((std::vector<std::string>{"in ž.bmp", "out ž.bmp"}), Names(c.folder));
        }
    }
}

TEST(RenderWin, FailureLeavesNoFileAndKeepsAnOldOne)
{
    testpics::TempDir dir;
    Write(dir.File("text.bmp"), std::vector<uint8_t>(100, 'x'));
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {dir.File("missing.bmp"),
         "homothety-render: Cannot open file " + dir.File("missing.bmp") + ": No such file or directory\n"},
        {dir.File("text.bmp"), "homothety-render: Bitmap image is not valid\n"},
    };
    for (const auto& c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(c.input + (existing ? " over an old file" : ""));
            ::DeleteFileW(SystemPath(dir.File("out.bmp")).c_str());
            if (existing)
                Write(dir.File("out.bmp"), {'o', 'l', 'd'});
            const Result r = Render({c.input, dir.File("out.bmp")});
            EXPECT_EQ(1u, r.exitCode);
            EXPECT_EQ(c.message, r.out);
            const std::vector<uint8_t> old = existing ? std::vector<uint8_t>{'o', 'l', 'd'} : std::vector<uint8_t>{};
            const std::vector<std::string> names =
                existing ? std::vector<std::string>{"out.bmp", "text.bmp"} : std::vector<std::string>{"text.bmp"};
            EXPECT_EQ(old, Read(dir.File("out.bmp")));
            EXPECT_EQ(names, Names(dir.Path()));
        }
    }
}

// A device is written straight into, a folder is refused, and an existing file keeps its
// attributes (here hidden) when its content is replaced.
TEST(RenderWin, DevicesFoldersAndAttributes)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Random(13, 11, 4));
    const std::vector<uint8_t> expected = Expected(testpics::Random(13, 11, 4));

    for (const char* device : {"NUL", "nul"}) {
        const Result r = Render({dir.File("in.bmp"), device});
        EXPECT_EQ(0u, r.exitCode) << device << ": " << r.out;
    }
    EXPECT_EQ(std::vector<std::string>{"in.bmp"}, Names(dir.Path()));

    ::CreateDirectoryW(SystemPath(dir.File("folder.bmp")).c_str(), nullptr);
    const Result folder = Render({dir.File("in.bmp"), dir.File("folder.bmp")});
    EXPECT_EQ(1u, folder.exitCode);
    EXPECT_EQ("homothety-render: Cannot write " + dir.File("folder.bmp") + ": Is a directory\n", folder.out);

    Write(dir.File("hidden.bmp"), {'o', 'l', 'd'});
    const std::wstring hidden = SystemPath(dir.File("hidden.bmp"));
    ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    const Result r = Render({dir.File("in.bmp"), dir.File("hidden.bmp")});
    EXPECT_EQ(0u, r.exitCode) << r.out;
    EXPECT_EQ(expected, Read(dir.File("hidden.bmp")));
    EXPECT_NE(0u, ::GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ((std::vector<std::string>{"folder.bmp", "hidden.bmp", "in.bmp"}), Names(dir.Path()));
}

// A name in the device namespace ("\\.\C:\...") that leads to a file on a disk is that file: an
// existing one, longer than the picture, is replaced whole (no tail of its old content stays
// after the picture), and a new one is made.
TEST(RenderWin, DeviceNamespaceNamesOfFiles)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Random(13, 11, 4));
    const std::vector<uint8_t> expected = Expected(testpics::Random(13, 11, 4));
    Write(dir.File("big.dat"), std::vector<uint8_t>(20'000, 'o'));
    for (const char* name : {"big.dat", "new.dat"}) {
        SCOPED_TRACE(name);
        // "\\?\C:\..." becomes "\\.\C:\...".
        std::string device = files::Utf8(SystemPath(dir.File(name)));
        device[2] = '.';
        const Result r = Render({dir.File("in.bmp"), device});
        EXPECT_EQ(0u, r.exitCode) << r.out;
        EXPECT_EQ(expected, Read(dir.File(name)));
    }
    EXPECT_EQ((std::vector<std::string>{"big.dat", "in.bmp", "new.dat"}), Names(dir.Path()));
}

// An OUTPUT that another process holds open without sharing cannot be replaced: the run fails,
// the file stays as it was, and nothing else is left in its folder, whatever the system's
// replacement call made there.
TEST(RenderWin, FileHeldOpenWithoutSharingStaysAndNothingIsLeft)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Random(13, 11, 4));
    Write(dir.File("out.bmp"), {'o', 'l', 'd'});
    const HANDLE held = ::CreateFileW(SystemPath(dir.File("out.bmp")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const Result r = Render({dir.File("in.bmp"), dir.File("out.bmp")});
    ::CloseHandle(held);
    EXPECT_EQ(1u, r.exitCode) << r.out;
    EXPECT_EQ(0u, r.out.rfind("homothety-render: Cannot write " + dir.File("out.bmp") + ": ", 0)) << r.out;
    EXPECT_EQ((std::vector<uint8_t>{'o', 'l', 'd'}), Read(dir.File("out.bmp")));
    EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), Names(dir.Path()));
}

// What a killed run left (no writer holds it open, the file older than this run) goes at the
// next write in that folder, whatever process id its name bears: a process id tells nothing
// across containers. The file of a writer that still runs, held open for writing, stays.
TEST(RenderWin, LeftoverOfAKilledRunGoes)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Random(9, 7, 5));
    // A process id that has ended: a child that has run to its end (ids are not reused at once).
    PROCESS_INFORMATION ended{};
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring command = QuoteArgument(Wide(HOMOTHETY_RENDER)) + L" --version";
        ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                     nullptr, &startup, &ended));
        ::WaitForSingleObject(ended.hProcess, INFINITE);
    }
    const std::string gone = ".homothety-" + std::to_string(ended.dwProcessId) + "-Ab3dE9";
    const std::string running = ".homothety-" + std::to_string(::GetCurrentProcessId()) + "-Zz9yX8";
    const std::string held = ".homothety-" + std::to_string(ended.dwProcessId) + "-Held00";
    for (const std::string& name : {gone, running, held, std::string(".homothety-x-ABCDEF")})
        Write(dir.File(name), {'p', 'a', 'r', 't'});
    // Held as a writer holds its file.
    const HANDLE writer = ::CreateFileW(SystemPath(dir.File(held)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    ::Sleep(50);  // older than the run that follows
    const Result r = Render({dir.File("in.bmp"), dir.File("out.bmp")});
    ::CloseHandle(writer);
    ::CloseHandle(ended.hProcess);
    ::CloseHandle(ended.hThread);
    EXPECT_EQ(0u, r.exitCode) << r.out;
    std::vector<std::string> kept = {".homothety-x-ABCDEF", held, "in.bmp", "out.bmp"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, Names(dir.Path()));
}

// No name: the same message as on other systems, and no file anywhere.
TEST(RenderWin, EmptyOutputIsNoSuchFile)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Random(9, 7, 5));
    const Result r = Render({dir.File("in.bmp"), ""});
    EXPECT_EQ(1u, r.exitCode);
    EXPECT_EQ("homothety-render: Cannot write : No such file or directory\n", r.out);
    EXPECT_EQ(std::vector<std::string>{"in.bmp"}, Names(dir.Path()));
}

// Ctrl+Break (what a console sends; Ctrl+C reaches only the console's own group) ends a writer
// part way: the old file stays as it was and no hidden name is left.
TEST(RenderWin, InterruptedWriteLeavesTheOldFileAndNothingElse)
{
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine does not deliver console control events to another process group";
    testpics::TempDir dir;
    Write(dir.File("out.bmp"), {'o', 'l', 'd'});
    const Result r =
        RunProgram(INTERRUPTED_WRITER, {"file", "named", dir.File("out.bmp")}, CREATE_NEW_PROCESS_GROUP,
                   [](const PROCESS_INFORMATION& p) { ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, p.dwProcessId); });
    EXPECT_EQ("writing\n", r.out);
    EXPECT_EQ(static_cast<DWORD>(STATUS_CONTROL_C_EXIT), r.exitCode);
    EXPECT_EQ((std::vector<uint8_t>{'o', 'l', 'd'}), Read(dir.File("out.bmp")));
    EXPECT_EQ(std::vector<std::string>{"out.bmp"}, Names(dir.Path()));
}

}  // namespace
