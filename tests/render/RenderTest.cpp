// homothety-render as a user runs it: options, the picture it writes, and what a failure leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Interruptions.h"
#include "TestPictures.h"
#include "core/DrawingSurface.h"

namespace {

struct Result {
    int exitCode;
    std::string out;
};

// Runs the renderer with the arguments (already quoted for the shell); standard error is folded
// into the output.
Result Render(const std::string& args)
{
    const std::string command = std::string("'") + HOMOTHETY_RENDER + "' " + args + " 2>&1";
    Result result{-1, {}};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        result.out += buffer.data();
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const std::string& s)
{
    return "'" + s + "'";
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t TheUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST(Render, HelpAndVersion)
{
    const Result help = Render("--help");
    EXPECT_EQ(0, help.exitCode);
    EXPECT_NE(std::string::npos, help.out.find("Usage: homothety-render INPUT.bmp OUTPUT.bmp"));
    const Result version = Render("--version");
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ("homothety-render " HOMOTHETY_VERSION "\n", version.out);
    const Result none = Render("");
    EXPECT_EQ(2, none.exitCode);
    EXPECT_NE(std::string::npos, none.out.find("Usage:"));
    // A standard output that takes nothing is an error.
    for (const char* option : {"--help", "--version"})
        EXPECT_EQ(1, Render(std::string(option) + " >/dev/full").exitCode) << option;
}

TEST(Render, WritesThePictureTheDrawRunPaints)
{
    testpics::TempDir dir;
    const picture::Bitmap input = testpics::Random(123, 77, 3);
    testpics::WriteFile(dir.File("in.bmp"), input);
    const Result r = Render(Quote(dir.File("in.bmp")) + " " + Quote(dir.File("out.bmp")));
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ("", r.out);

    core::ImageControl image;
    DrawingSurface surface(&image);
    surface.DrawHomothety(dir.File("in.bmp"), nullptr);
    testpics::WriteFile(dir.File("expected.bmp"), image.Picture().Bitmap());
    EXPECT_EQ(testpics::ReadBytes(dir.File("expected.bmp")), testpics::ReadBytes(dir.File("out.bmp")));
    EXPECT_FALSE(testpics::SamePixels(input, image.Picture().Bitmap()));
}

TEST(Render, FailureLeavesNoFileAndKeepsAnOldOne)
{
    testpics::TempDir dir;
    testpics::WriteBytes(dir.File("text.bmp"), std::vector<uint8_t>(100, 'x'));
    testpics::WriteBytes(dir.File("empty.bmp"), {});
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {dir.File("missing.bmp"),
         "homothety-render: Cannot open file " + dir.File("missing.bmp") + ": No such file or directory\n"},
        {dir.File("text.bmp/in.bmp"),
         "homothety-render: Cannot open file " + dir.File("text.bmp/in.bmp") + ": Not a directory\n"},
        {dir.File("text.bmp"), "homothety-render: Bitmap image is not valid\n"},
        {dir.File("empty.bmp"), "homothety-render: Scan line index out of range\n"},
    };
    for (const auto& c : cases) {
        for (bool existing : {false, true}) {
            if (existing)
                testpics::WriteBytes(dir.File("out.bmp"), old);
            else
                std::filesystem::remove(dir.File("out.bmp"));
            const Result r = Render(Quote(c.input) + " " + Quote(dir.File("out.bmp")));
            EXPECT_EQ(1, r.exitCode) << c.input;
            EXPECT_EQ(c.message, r.out);
            if (existing)
                EXPECT_EQ(old, testpics::ReadBytes(dir.File("out.bmp")));
            else
                EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"empty.bmp", "out.bmp", "text.bmp"}), dir.Names());
}

// The picture homothety-render writes for `input`.
std::vector<uint8_t> Rendered(const std::string& input, const std::string& scratch)
{
    core::ImageControl image;
    DrawingSurface surface(&image);
    surface.DrawHomothety(input, nullptr);
    testpics::WriteFile(scratch, image.Picture().Bitmap());
    std::vector<uint8_t> bytes = testpics::ReadBytes(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

mode_t Mode(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Each kind of output: what is there before, what the renderer says, and what is there after.
struct Target {
    const char* name;
    std::function<std::string(const testpics::TempDir&)> prepare;  // returns OUTPUT
    std::string message;  // the start of standard error; empty when it succeeds
    std::function<void(const testpics::TempDir&, const std::string& output, const std::vector<uint8_t>& picture)> check;
    std::vector<std::string> names;  // the folder's entries afterwards, in.bmp included
};

void PrintTo(const Target& c, std::ostream* out)
{
    *out << c.name;
}

class RenderTarget : public testing::TestWithParam<Target> { };

TEST_P(RenderTarget, IsWrittenAsACarefulToolWould)
{
    const Target& c = GetParam();
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Random(31, 17, 5));
    const std::vector<uint8_t> picture = Rendered(dir.File("in.bmp"), dir.File("expected.bmp"));
    const std::string output = c.prepare(dir);
    const Result r = Render(Quote(dir.File("in.bmp")) + " " + Quote(output));
    if (c.message.empty()) {
        EXPECT_EQ(0, r.exitCode) << r.out;
        EXPECT_EQ("", r.out);
    } else {
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(0u, r.out.find(c.message)) << r.out;
    }
    if (c.check)
        c.check(dir, output, picture);
    EXPECT_EQ(c.names, dir.Names());
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
int heldLock = -1;  // a lock that a case holds while the renderer runs

// A folder inside `d` whose full path is `length` bytes long, made of folders of at most 200
// bytes; a name of a few bytes in it still fits the system's path limit of 4,096 bytes with its
// terminating zero, where a hidden name beside it would not.
std::string DeepFolder(const testpics::TempDir& d, std::size_t length)
{
    std::string path = d.Path();
    while (path.size() < length) {
        const std::size_t left = length - path.size() - 1;
        // No last step shorter than a byte: a step of 200 leaves at least 2 for it.
        const std::size_t step = left > 200 ? std::min<std::size_t>(200, left - 2) : left;
        path += "/" + std::string(step, 'f');
        std::filesystem::create_directory(path);
    }
    return path;
}

const std::string kLongName = std::string(251, 'n') + ".bmp";  // 255 bytes, the longest name

const Target kTargets[] = {
    {"NewFile",
     [](const auto& d) { return d.File("out.bmp"); },
     "",
     [](const auto&, const std::string& out, const auto& picture) {
         EXPECT_EQ(picture, testpics::ReadBytes(out));
         EXPECT_EQ(S_IFREG | (0666 & ~TheUmask()), Mode(out));
     },
     {"in.bmp", "out.bmp"}},
    {"ExistingFileKeepsItsMode",
     [](const auto& d) {
         testpics::WriteBytes(d.File("out.bmp"), kOld);
         ::chmod(d.File("out.bmp").c_str(), 0600);
         return d.File("out.bmp");
     },
     "",
     [](const auto&, const std::string& out, const auto& picture) {
         EXPECT_EQ(picture, testpics::ReadBytes(out));
         EXPECT_EQ(S_IFREG | 0600, Mode(out));
     },
     {"in.bmp", "out.bmp"}},
    {"LinkStaysAndItsFileIsReplaced",
     [](const auto& d) {
         std::filesystem::create_directory(d.File("real"));
         testpics::WriteBytes(d.File("real/out.bmp"), kOld);
         ::chmod(d.File("real/out.bmp").c_str(), 0640);
         std::filesystem::create_symlink("real/out.bmp", d.File("link.bmp"));
         return d.File("link.bmp");
     },
     "",
     [](const auto& d, const std::string& out, const auto& picture) {
         EXPECT_TRUE(std::filesystem::is_symlink(out));
         EXPECT_EQ(picture, testpics::ReadBytes(d.File("real/out.bmp")));
         EXPECT_EQ(S_IFREG | 0640, Mode(d.File("real/out.bmp")));
         EXPECT_EQ(std::vector<std::string>{"out.bmp"}, NamesIn(d.File("real")));
     },
     {"in.bmp", "link.bmp", "real"}},
    {"DanglingLinkGetsItsFile",
     [](const auto& d) {
         std::filesystem::create_symlink("made.bmp", d.File("link.bmp"));
         return d.File("link.bmp");
     },
     "",
     [](const auto& d, const std::string& out, const auto& picture) {
         EXPECT_TRUE(std::filesystem::is_symlink(out));
         EXPECT_EQ(picture, testpics::ReadBytes(d.File("made.bmp")));
     },
     {"in.bmp", "link.bmp", "made.bmp"}},
    // A device node of our own with the numbers of /dev/null where this user may make one, so
    // that a fault here never replaces the system's; else a link to /dev/null.
    {"NullDeviceStaysADevice",
     [](const auto& d) {
         if (::mknod(d.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
             std::filesystem::create_symlink("/dev/null", d.File("null"));
         return d.File("null");
     },
     "",
     [](const auto&, const std::string& out, const auto&) { EXPECT_TRUE(std::filesystem::is_character_file(out)); },
     {"in.bmp", "null"}},
    // The output's full path reaches the system's limit: only names relative to its folder fit.
    {"FolderOf4089Bytes",
     [](const auto& d) { return DeepFolder(d, 4089) + "/o.bmp"; },
     "",
     [](const auto&, const std::string& out, const auto& picture) {
         EXPECT_EQ(4095u, out.size());
         EXPECT_EQ(picture, testpics::ReadBytes(out));
         EXPECT_EQ(std::vector<std::string>{"o.bmp"}, NamesIn(out.substr(0, out.rfind('/'))));
     },
     {"f" + std::string(199, 'f'), "in.bmp"}},
    {"LongestName",
     [](const auto& d) { return d.File(kLongName); },
     "",
     [](const auto&, const std::string& out, const auto& picture) { EXPECT_EQ(picture, testpics::ReadBytes(out)); },
     {"in.bmp", kLongName}},
    // A hidden file that a killed run left in the folder goes, whatever process id its name bears
    // (one that runs here, or none: a process id tells nothing across process-id namespaces); a
    // file on which its writer holds the lock stays, and so does one newer than the run.
    {"LeftoverOfAKilledRunGoes",
     [](const auto& d) {
         const pid_t ended = ::fork();
         if (ended == 0)
             ::_exit(0);
         ::waitpid(ended, nullptr, 0);
         const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
         for (const std::string& name :
              {".homothety-" + std::to_string(ended) + "-aB3dE9", std::string(".homothety-1-Free00"),
               std::string(".homothety-999999999-Held00")}) {
             testpics::WriteBytes(d.File(name), kOld);
             ::utimensat(AT_FDCWD, d.File(name).c_str(), old, 0);
         }
         heldLock = ::open(d.File(".homothety-999999999-Held00").c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(0, ::flock(heldLock, LOCK_EX));
         timespec later[2];
         ::clock_gettime(CLOCK_REALTIME, &later[0]);
         later[0].tv_sec += 3600;
         later[1] = later[0];
         testpics::WriteBytes(d.File(".homothety-1-Zz0000"), kOld);
         ::utimensat(AT_FDCWD, d.File(".homothety-1-Zz0000").c_str(), later, 0);
         return d.File("out.bmp");
     },
     "",
     [](const auto&, const auto&, const auto&) { ::close(heldLock); },
     {".homothety-1-Zz0000", ".homothety-999999999-Held00", "in.bmp", "out.bmp"}},
    {"Folder",
     [](const auto& d) {
         std::filesystem::create_directory(d.File("taken.bmp"));
         return d.File("taken.bmp");
     },
     "homothety-render: Cannot write ",
     nullptr,
     {"in.bmp", "taken.bmp"}},
    {"MissingFolder",
     [](const auto& d) { return d.File("no-such-folder/out.bmp"); },
     "homothety-render: Cannot create a file beside ",
     nullptr,
     {"in.bmp"}},
    {"FolderThatIsAFile",
     [](const auto& d) { return d.File("in.bmp/out.bmp"); },
     "homothety-render: Cannot create a file beside ",
     nullptr,
     {"in.bmp"}},
};

INSTANTIATE_TEST_SUITE_P(Outputs, RenderTarget, testing::ValuesIn(kTargets),
                         [](const auto& test) { return std::string(test.param.name); });

// A FIFO with a reader gets the picture through it, and stays a FIFO.
TEST(Render, WritesIntoAFifo)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Random(31, 17, 6));
    const std::vector<uint8_t> picture = Rendered(dir.File("in.bmp"), dir.File("expected.bmp"));
    ASSERT_EQ(0, ::mkfifo(dir.File("out.bmp").c_str(), 0644));
    std::vector<uint8_t> received;
    std::thread reader([&] { received = testpics::ReadBytes(dir.File("out.bmp")); });
    const Result r = Render(Quote(dir.File("in.bmp")) + " " + Quote(dir.File("out.bmp")));
    // A reader still waiting for a writer gets its end of file.
    if (const int fd = ::open(dir.File("out.bmp").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
        ::close(fd);
    reader.join();
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ(picture, received);
    EXPECT_TRUE(S_ISFIFO(Mode(dir.File("out.bmp"))));
    EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.Names());
}

// A name that leads through the process's open files is that open file, written into at its
// offset as a shell redirection writes: what the shell writes before and after stays, a pipe or a
// deleted file gets the picture, and no file is made in its place. Each command runs in the
// folder, with $R the renderer; `expected` is what out holds afterwards, or, with `counted`, the
// output.
struct OpenFileCase {
    const char* name;
    std::string command;
    std::string before, after;  // around the picture
    bool counted = false;       // the command prints the picture's length instead
};

void PrintTo(const OpenFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class RenderToOpenFile : public testing::TestWithParam<OpenFileCase> { };

TEST_P(RenderToOpenFile, WritesIntoItAtItsOffset)
{
    const OpenFileCase& c = GetParam();
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Random(31, 17, 7));
    const std::vector<uint8_t> picture = Rendered(dir.File("in.bmp"), dir.File("expected.bmp"));
    const std::string command =
        "cd " + Quote(dir.Path()) + " && R=" + Quote(HOMOTHETY_RENDER) + " && ( " + c.command + " ) 2>&1";
    Result r{-1, {}};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        r.out += buffer.data();
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(0, r.exitCode) << r.out;
    if (c.counted) {
        EXPECT_EQ(std::to_string(picture.size()) + "\n", r.out);
        EXPECT_EQ(std::vector<std::string>{"in.bmp"}, dir.Names());
        return;
    }
    EXPECT_EQ("", r.out);
    std::vector<uint8_t> expected(c.before.begin(), c.before.end());
    expected.insert(expected.end(), picture.begin(), picture.end());
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_TRUE(expected == testpics::ReadBytes(dir.File("out"))) << "out does not hold what it should";
    EXPECT_EQ((std::vector<std::string>{"in.bmp", "out"}), dir.Names());
}

const OpenFileCase kOpenFiles[] = {
    {"StandardOutputAFile", "$R in.bmp /dev/stdout > out", "", ""},
    {"StandardOutputInAGroup", "{ echo HEADER; $R in.bmp /dev/stdout; echo TRAILER; } > out", "HEADER\n", "TRAILER\n"},
    {"StandardErrorInAGroup", "{ echo HEADER >&2; $R in.bmp /dev/stderr; echo TRAILER >&2; } 2> out", "HEADER\n",
     "TRAILER\n"},
    {"DescriptorByDevFd", "{ echo HEADER; $R in.bmp /dev/fd/3; echo TRAILER; } > out 3>&1", "HEADER\n", "TRAILER\n"},
    {"DescriptorByProc", "{ echo HEADER; $R in.bmp //proc/self/./fd/1; echo TRAILER; } >> out", "HEADER\n",
     "TRAILER\n"},
    {"LinkToStandardOutput", "ln -s /dev/stdout link && { echo A; $R in.bmp link; rm link; echo B; } > out", "A\n",
     "B\n"},
    {"StandardOutputAPipe", "$R in.bmp /dev/stdout | wc -c", "", "", true},
    // The file behind the descriptor has no name any more; it gets the picture all the same.
    {"DeletedFile", "exec 3> out && rm out && $R in.bmp /dev/fd/3 && wc -c < /dev/fd/3", "", "", true},
    // Every spelling that reaches a descriptor: through a thread's folder (the renderer takes
    // the shell's process id by exec), or back up out of /dev/fd.
    {"DeletedFileByItsThread",
     "exec 3<> out && rm out && sh -c 'exec \"$0\" in.bmp /proc/self/task/$$/fd/3' \"$R\" && wc -c < /dev/fd/3", "", "",
     true},
    {"DeletedFileThroughDotDot", "exec 3> out && rm out && $R in.bmp /dev/fd/../fd/3 && wc -c < /dev/fd/3", "", "",
     true},
    // A relative link, ../../dev/fd/1 from a folder two down from the root.
    {"RelativeLinkToStandardOutput",
     "ln -s \"$(echo \"$PWD\" | sed 's|/[^/]*|../|g')dev/fd/1\" rel && { echo A; $R in.bmp rel; rm rel; echo B; } > "
     "out",
     "A\n", "B\n"},
    {"RelativeLinkToAPipe",
     "ln -s \"$(echo \"$PWD\" | sed 's|/[^/]*|../|g')dev/fd/1\" rel && $R in.bmp rel | wc -c && rm rel", "", "", true},
    // Another process's open file is opened anew through its name, as a shell's ">" opens it:
    // that very file, emptied first, also when it has been deleted; no file is made in its place.
    {"AnotherProcesssFile",
     "printf %04000d 0 > out && { sleep 60 >> out & p=$!; } && until [ /proc/$p/fd/1 -ef out ]; do sleep 0.01; done && "
     "$R in.bmp /proc/$p/fd/1 && [ /proc/$p/fd/1 -ef out ]; s=$?; kill $p; exit $s",
     "", ""},
    {"AnotherProcesssDeletedFile",
     "{ sleep 60 3> out & p=$!; } && until [ /proc/$p/fd/3 -ef out ]; do sleep 0.01; done && rm out && "
     "$R in.bmp /proc/$p/fd/3 && wc -c < /proc/$p/fd/3; s=$?; kill $p; exit $s",
     "", "", true},
};

INSTANTIATE_TEST_SUITE_P(Names, RenderToOpenFile, testing::ValuesIn(kOpenFiles),
                         [](const auto& test) { return std::string(test.param.name); });

// A picture that cannot be written is told with the name given and the system's reason: no
// name, a device that takes nothing, a full file system (a small one of its own, where this user
// may mount one), which keeps the old file and gets nothing else.
TEST(Render, WriteErrorsNameTheFileAndTheReason)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Unique(100, 100));
    std::filesystem::create_symlink("/dev/full", dir.File("full"));
    std::filesystem::create_directory(dir.File("small"));
    const bool mounted = ::mount("tmpfs", dir.File("small").c_str(), "tmpfs", 0, "size=8k") == 0;
    if (mounted)
        testpics::WriteBytes(dir.File("small/out.bmp"), kOld);
    const struct {
        std::string output, message;
    } cases[] = {
        {"", "Cannot write : No such file or directory"},
        {dir.File("full"), "Cannot write " + dir.File("full") + ": No space left on device"},
        {dir.File("small/out.bmp"), "Cannot write " + dir.File("small/out.bmp") + ": No space left on device"},
    };
    for (const auto& c : cases) {
        if (!mounted && c.output == dir.File("small/out.bmp")) {
            std::puts("A full file system needs a mount, which this user may not make: not tried.");
            continue;
        }
        const Result r = Render(Quote(dir.File("in.bmp")) + " " + Quote(c.output));
        EXPECT_EQ(1, r.exitCode) << c.output;
        EXPECT_EQ("homothety-render: " + c.message + "\n", r.out);
    }
    if (mounted) {
        EXPECT_EQ(kOld, testpics::ReadBytes(dir.File("small/out.bmp")));
        EXPECT_EQ(std::vector<std::string>{"out.bmp"}, NamesIn(dir.File("small")));
        ::umount(dir.File("small").c_str());
    }
    EXPECT_EQ((std::vector<std::string>{"full", "in.bmp", "small"}), dir.Names());
}

// Options come before the files; an unknown one is a usage error, and "--" ends them, so that
// a file name may begin with "-".
TEST(Render, CommandLine)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("-in.bmp"), testpics::Random(31, 17, 8));
    const std::string in = Quote(dir.File("-in.bmp"));
    const struct {
        std::string args;
        int exitCode;
        std::string start;  // of what it prints
    } cases[] = {
        {"--bogus " + in + " out.bmp", 2, "homothety-render: unknown option --bogus\nUsage:"},
        {"-x " + in + " out.bmp", 2, "homothety-render: unknown option -x\nUsage:"},
        {in + " -x", 2, "homothety-render: unknown option -x\nUsage:"},
        {in + " " + Quote(dir.File("a.bmp")) + " " + Quote(dir.File("b.bmp")), 2, "Usage:"},
        {"-- -in.bmp", 2, "Usage:"},
        {"-h", 0, "Usage:"},
        {"-V", 0, "homothety-render "},
    };
    for (const auto& c : cases) {
        const Result r = Render(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << c.args;
        EXPECT_EQ(0u, r.out.find(c.start)) << c.args << ": " << r.out;
    }
    EXPECT_EQ(std::vector<std::string>{"-in.bmp"}, dir.Names());
    const Result r = Render("-- " + in + " " + Quote(dir.File("--out.bmp")));
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ((std::vector<std::string>{"--out.bmp", "-in.bmp"}), dir.Names());
}

// A folder that this user may not write to; for root, who may write to any folder of a disk,
// /sys, where nobody creates files.
TEST(Render, UnwritableFolderIsAnError)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Unique(5, 5));
    std::filesystem::create_directory(dir.File("locked"));
    ::chmod(dir.File("locked").c_str(), 0555);
    const bool root = ::access(dir.File("locked").c_str(), W_OK) == 0;
    const std::string output = root ? "/sys/homothety-out.bmp" : dir.File("locked/out.bmp");
    const Result r = Render(Quote(dir.File("in.bmp")) + " " + Quote(output));
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("homothety-render: Cannot create a file beside " + output + ": Permission denied\n", r.out);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(NamesIn(dir.File("locked")).empty());
}

// Two writers in one folder, each in a process-id namespace of its own (containers sharing the
// folder), where both have process id 1: the second leaves the first one's file alone while it
// writes, since the first holds its lock. Where this user may not make namespaces, not tried.
TEST(Render, LiveWriterInAnotherPidNamespaceKeepsItsFile)
{
    if (std::system("unshare --pid --fork --kill-child true 2>/dev/null") != 0)
        GTEST_SKIP() << "no process-id namespaces for this user";
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Unique(5, 5));
    testsupport::ChildProcess writer({"/usr/bin/unshare", "--pid", "--fork", "--kill-child", INTERRUPTED_WRITER, "file",
                                      "named", dir.File("a.bmp")});
    ASSERT_TRUE(writer.WaitForOutput("writing"));
    const std::vector<std::string> writing = dir.Names();
    ASSERT_EQ(2u, writing.size());
    EXPECT_EQ(0u, writing[0].find(".homothety-1-")) << writing[0];
    const Result r = Render("--version >/dev/null && unshare --pid --fork --kill-child '" HOMOTHETY_RENDER "' " +
                            Quote(dir.File("in.bmp")) + " " + Quote(dir.File("b.bmp")));
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ((std::vector<std::string>{writing[0], "b.bmp", "in.bmp"}), dir.Names());
}

// SIGINT, SIGTERM and SIGHUP while a new version is half written: the writer ends by that
// signal, and the folder holds the old file as it was and nothing else, with an unnamed file
// and with a named one (as on a file system without unnamed files).
using testsupport::Interruption;

class InterruptedWrite : public testing::TestWithParam<Interruption> { };

TEST_P(InterruptedWrite, LeavesTheOldFileAndNothingElse)
{
    testpics::TempDir dir;
    testpics::WriteBytes(dir.File("out.bmp"), kOld);
    testsupport::ChildProcess writer({INTERRUPTED_WRITER, "file", GetParam().mode, dir.File("out.bmp")});
    ASSERT_TRUE(writer.WaitForOutput("writing"));
    ::kill(writer.Pid(), GetParam().signal);
    const int status = writer.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
    EXPECT_EQ(kOld, testpics::ReadBytes(dir.File("out.bmp")));
    EXPECT_EQ(std::vector<std::string>{"out.bmp"}, dir.Names());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWrite, testsupport::EveryInterruption(), testsupport::InterruptionName);

// The renderer itself, stopped at some moment of a run on a large picture: whenever the signal
// comes, OUTPUT is the old file or the whole new picture, and nothing else is left.
TEST(Render, InterruptedRunLeavesNoDebris)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Unique(1500, 1500));
    const std::vector<uint8_t> picture = Rendered(dir.File("in.bmp"), dir.File("expected.bmp"));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const int delayMs : {20, 200, 400}) {
            testpics::WriteBytes(dir.File("out.bmp"), kOld);
            testsupport::ChildProcess render({HOMOTHETY_RENDER, dir.File("in.bmp"), dir.File("out.bmp")});
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ::kill(render.Pid(), signal);
            const int status = render.Wait();
            EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == signal : WEXITSTATUS(status) == 0) << status;
            const std::vector<uint8_t> out = testpics::ReadBytes(dir.File("out.bmp"));
            EXPECT_TRUE(out == kOld || out == picture) << strsignal(signal) << " after " << delayMs << " ms";
            EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.Names());
        }
    }
}

}  // namespace
