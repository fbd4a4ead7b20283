// Documents are parsed and drawn in sandboxed worker processes. These tests look at the workers
// from outside, as any other process of the user could, and kill them to see what the host sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GraphicsSupport.h"
#include "platform/DebugOutput.h"

extern char** environ;

namespace {

using namespace graphics_test;

constexpr const char* kRed = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#FF0000"/></svg>)svg";
constexpr const char* kGreen = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#00FF00"/></svg>)svg";
// Parses at once, never finishes drawing: its pattern tile is 4000 x 4000 pixels, each of 2000
// layers covers all of it, whatever the size of the target. The time limit ends it.
std::string Stalls()
{
    std::string layers;
    for (int i = 0; i < 2000; ++i)
        layers += R"svg(<rect width="4000" height="4000" fill="#0f0" fill-opacity="0.5"/>)svg";
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)svg"
           R"svg(<pattern id="p" width="4000" height="4000" patternUnits="userSpaceOnUse">)svg" +
           layers + R"svg(</pattern><rect width="8" height="8" fill="url(#p)"/></svg>)svg";
}

// The "Max address space" limit of a process, in bytes; 0 when unlimited or unreadable.
unsigned long long AddressSpaceLimit(const std::string& limits)
{
    const std::size_t at = limits.find("Max address space");
    if (at == std::string::npos)
        return 0;
    std::istringstream line(limits.substr(at + std::string("Max address space").size()));
    unsigned long long soft = 0;
    line >> soft;
    return soft;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string StatusField(pid_t pid, const std::string& field)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) {
            const std::size_t start = line.find_first_not_of(" \t", field.size() + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    return "";
}

// The worker processes of this test process: started with its environment, which carries a tag
// no other process has.
std::vector<pid_t> OurProcesses(const std::string& comm);

std::vector<pid_t> OurWorkers() { return OurProcesses("glyphora-worker"); }

// This test program's processes of the engine with the given name (as ps shows it).
std::vector<pid_t> OurProcesses(const std::string& comm)
{
    const std::string tag = std::string("GLYPHORA_TEST_TAG=") + std::getenv("GLYPHORA_TEST_TAG");
    std::vector<pid_t> workers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (ReadFile(entry.path() / "comm") != comm + "\n" || StatusField(pid, "State").rfind("Z", 0) == 0)
            continue;
        const std::string environment = ReadFile(entry.path() / "environ");
        std::size_t at = 0;
        for (std::size_t end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1)
            if (environment.compare(at, end - at, tag) == 0)
                workers.push_back(pid);
    }
    return workers;
}

// Whether this kernel lets an ordinary process make the namespaces the engine asks for.
bool NamespacesAllowed()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 1;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string LinkOf(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

class Workers : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Before the first document, so the engine's processes inherit them: the tag, and the
        // attacks a document can ask its worker for.
        setenv("GLYPHORA_TEST_TAG", std::to_string(getpid()).c_str(), 0);
        setenv("GLYPHORA_WORKER_ATTACKS", "1", 1);
    }
    void SetUp() override { ASSERT_TRUE(context); }

    // Draws the document into a fresh 8 x 8 target over blue; the EndDraw status in hr.
    ComPtr<ID2D1Bitmap1> Draw(ID2D1SvgDocument* document, HRESULT& hr)
    {
        ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 8, 8);
        Clear(context.Get(), target.Get(), 0x0000FF);
        context->BeginDraw();
        context->SetTransform(D2D1::IdentityMatrix());
        context->DrawSvgDocument(document);
        hr = context->EndDraw(nullptr, nullptr);
        return target;
    }
    std::uint32_t Centre(ID2D1SvgDocument* document)
    {
        HRESULT hr = E_FAIL;
        const ComPtr<ID2D1Bitmap1> target = Draw(document, hr);
        EXPECT_EQ(S_OK, hr);
        const std::vector<std::uint32_t> pixels = ReadPixels(context.Get(), target.Get());
        return pixels.size() == 64 ? pixels[4 * 8 + 4] : 0;
    }
    // A draw after which the target must not be read: EndDraw says so, and so does the copy.
    void ExpectLost(ID2D1SvgDocument* document)
    {
        HRESULT hr = S_OK;
        const ComPtr<ID2D1Bitmap1> target = Draw(document, hr);
        EXPECT_EQ(D2DERR_RECREATE_TARGET, hr);
        D2D1_BITMAP_PROPERTIES1 staging{};
        staging.pixelFormat = target->GetPixelFormat();
        staging.bitmapOptions = D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;
        ComPtr<ID2D1Bitmap1> copy;
        ASSERT_EQ(S_OK, context->CreateBitmap({8, 8}, nullptr, 0, staging, copy.ReleaseAndGetAddressOf()));
        EXPECT_EQ(D2DERR_RECREATE_TARGET, copy->CopyFromBitmap(nullptr, target.Get(), nullptr));
    }

    ComPtr<ID2D1DeviceContext5> context = MakeDeviceContext();
};

// What a worker taken over by a document would try. The worker program enters the same
// confinement as its workers, makes each attempt against this process (as the host) and its own
// parent, and reports each on its standard error.
const char* const kAttacks[] = {
    "open a file", "make a socket", "run a program", "start a process", "signal the host",
    "signal the workers' parent", "signal every process", "signal the host by descriptor ownership",
    "limit another process", "SysV shared memory", "SysV message queue", "SysV semaphores",
    "POSIX message queue", "type into the terminal", "executable memory", "memory made executable",
    "trace another process", "new namespaces", "io_uring", "address space past the cap",
    "read another process's clock", "sleep on another process's clock", "wake a shared futex",
    "send on another socket", "receive on another socket", "send out of band", "receive with other flags",
    "rename itself", "load a filter of its own",
};

struct ProbeRun
{
    std::string report;
    int status = -1;
};

// A program's exit status and what it wrote on its standard error (and on its standard output,
// with both), with extra variables in its environment. Without this program's gtest variables:
// a run of this program must not write the outer run's report or take its shard.
ProbeRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra, bool both = false)
{
    ProbeRun run;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (both)
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "GTEST_", 6) != 0)
            envp.push_back(*entry);
    for (const std::string& entry : extra)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned == 0) {
        char buffer[1024];
        for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
            run.report.append(buffer, static_cast<std::size_t>(got));
        waitpid(pid, &run.status, 0);
    }
    ::close(output[0]);
    return run;
}

// The probe's report and exit status, with extra variables in its environment.
ProbeRun RunProbe(const std::vector<std::string>& extra = {})
{
    return RunProgram({GLYPHORA_WORKER_PATH, "--sandbox-probe", std::to_string(getpid())}, extra);
}

void ExpectEveryAttackRefused(const ProbeRun& run)
{
    for (const char* attack : kAttacks)
        EXPECT_NE(std::string::npos, run.report.find(std::string(attack) + ": refused")) << attack << "\n" << run.report;
    EXPECT_EQ(std::string::npos, run.report.find("ALLOWED")) << run.report;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.report;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.report;
}

TEST_F(Workers, ACompromisedWorkerReachesNothingOutsideItself)
{
    const ComPtr<ID2D1SvgDocument> red = LoadDocument(context.Get(), kRed, {8, 8});
    ASSERT_TRUE(red);
    const ProbeRun run = RunProbe();
    ExpectEveryAttackRefused(run);
    // Refused quietly, as the libraries expect of an ordinary error.
    EXPECT_EQ(std::string::npos, run.report.find("refused system call")) << run.report;
    // And the host goes on decoding.
    EXPECT_EQ(0xFFFF0000u, Centre(red.Get()));
}

// In the reporting mode each refused call names itself, and is refused all the same.
TEST_F(Workers, TheReportingModeNamesEachRefusedCall)
{
    const ProbeRun run = RunProbe({"GLYPHORA_SANDBOX_REPORT=1"});
    ExpectEveryAttackRefused(run);
    for (const char* call : {"257 (openat)", "41 (socket)", "59 (execve)", "62 (kill)", "157 (prctl)", "202 (futex)",
                             "46 (sendmsg)", "228 (clock_gettime)"})
        EXPECT_NE(std::string::npos, run.report.find(std::string("the sandbox refused system call ") + call + "\n"))
            << call << "\n" << run.report;
}

TEST_F(Workers, EachOpenDocumentHasAConfinedWorkerOfItsOwn)
{
    static const bool kNamespaces = NamespacesAllowed();
    const std::size_t before = OurWorkers().size();
    const ComPtr<ID2D1SvgDocument> red = LoadDocument(context.Get(), kRed, {8, 8});
    const ComPtr<ID2D1SvgDocument> green = LoadDocument(context.Get(), kGreen, {8, 8});
    ASSERT_TRUE(red && green);
    const std::vector<pid_t> workers = OurWorkers();
    ASSERT_EQ(before + 2, workers.size());
    for (const pid_t pid : workers) {
        SCOPED_TRACE(pid);
        EXPECT_EQ("2", StatusField(pid, "Seccomp")); // a filter is in force
        EXPECT_EQ("1", StatusField(pid, "NoNewPrivs"));
        const std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
        EXPECT_NE(std::string::npos, limits.find("Max core file size        0"));
        // The document's 2 GiB, on top of what the worker had mapped before it (its libraries and
        // fonts).
        const unsigned long long cap = AddressSpaceLimit(limits);
        EXPECT_GT(cap, 2ull << 30);
        EXPECT_LT(cap, 8ull << 30);
        EXPECT_EQ("0000000000000000", StatusField(pid, "CapEff"));
        EXPECT_EQ("0000000000000000", StatusField(pid, "CapBnd"));
        // Only its two channels (to the host, and to its parent for font files), besides standard
        // input and output that lead nowhere and a standard error that is not the host's: no file.
        const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
        std::vector<std::string> open;
        for (const auto& fd : std::filesystem::directory_iterator(fds))
            open.push_back(fd.path().filename().string() + " " + LinkOf(fd.path()));
        std::sort(open.begin(), open.end());
        ASSERT_EQ(5u, open.size()) << ::testing::PrintToString(open);
        EXPECT_EQ("0 /dev/null", open[0]);
        EXPECT_EQ("1 /dev/null", open[1]);
        EXPECT_EQ(0u, open[2].rfind("2 pipe:", 0)) << open[2];
        EXPECT_NE(LinkOf("/proc/self/fd/2"), LinkOf(fds / "2"));
        EXPECT_EQ(0u, open[3].rfind("3 socket:", 0)) << open[3];
        EXPECT_NE(std::string::npos, open[4].find(" socket:")) << open[4];
        if (kNamespaces) {
            for (const char* ns : {"user", "pid", "ipc", "net", "mnt"}) {
                EXPECT_NE(LinkOf(std::string("/proc/self/ns/") + ns),
                          LinkOf("/proc/" + std::to_string(pid) + "/ns/" + ns))
                    << ns;
            }
        }
    }
}

// A host's first document, when it draws no text, is given a worker forked before the fonts
// were learnt, and the next ones (and band workers) workers forked after: each sees an empty root
// all the same, and draws.
TEST_F(Workers, WorkersForkedBeforeAndAfterTheFontsSeeNoFileSystem)
{
    if (!NamespacesAllowed())
        GTEST_SKIP() << "no namespaces on this kernel";
    const ComPtr<ID2D1SvgDocument> red = LoadDocument(context.Get(), kRed, {8, 8});
    ASSERT_TRUE(red);
    const std::vector<pid_t> first = OurWorkers();
    const ComPtr<ID2D1SvgDocument> text = LoadDocument(
        context.Get(),
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#00FF00"/>)"
        R"(<text font-family="Yellowtail">x</text></svg>)",
        {8, 8});
    ASSERT_TRUE(text);
    EXPECT_EQ(0xFFFF0000u, Centre(red.Get()));
    EXPECT_EQ(0xFF00FF00u, Centre(text.Get()));
    // Each document's own worker, and their band workers when pages are drawn in bands.
    const std::vector<pid_t> workers = OurWorkers();
    ASSERT_LE(first.size() + 1, workers.size());
    for (const pid_t pid : workers) {
        SCOPED_TRACE(pid);
        std::error_code error;
        std::filesystem::directory_iterator root("/proc/" + std::to_string(pid) + "/root", error);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(std::filesystem::directory_iterator(), root) << "something in its root";
    }
}

// The shared memory behind a target's pixels, as its inode: a whole-bitmap copy for reading
// takes the target's own memory, whose address the process's mappings name.
unsigned long TargetMemory(ID2D1DeviceContext5* context, ID2D1Bitmap1* target)
{
    const ComPtr<ID2D1Bitmap1> staging = CopyToStaging(context, target);
    D2D1_MAPPED_RECT mapped{};
    if (!staging || FAILED(staging->Map(D2D1_MAP_OPTIONS_READ, &mapped)))
        return 0;
    const auto address = reinterpret_cast<std::uintptr_t>(mapped.bits);
    staging->Unmap();
    std::istringstream maps(ReadFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long inode = 0;
        fields >> range >> perms >> offset >> device >> inode;
        const std::size_t dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (address >= start && address < end && line.find("/memfd:glyphora-pixels") != std::string::npos)
            return inode;
    }
    return 0;
}

// The seals on the shared memory of that inode, as this process holds it.
int SealsOf(unsigned long inode)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat status{};
        if (::fstat(fd, &status) == 0 && status.st_ino == inode)
            return ::fcntl(fd, F_GET_SEALS);
    }
    return -1;
}

// A worker could keep its mapping of a target, or map more of it than its pixels. So memory a
// worker was handed goes to no other document while that document is open, and is sealed
// against resizing (which would make the host fault on reading it).
// A worker is handed the font files its text needs when it first needs them, by its parent (it
// can open none itself), maps them and keeps no descriptor; a file its text does not use it never
// gets. (What the parent's warm-up drawing mapped, the serif and sans-serif faces, it inherits.)
TEST_F(Workers, AWorkerMapsTheFontFilesItsTextUsesAndNoOther)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* mapped;
        const char* notMapped;
    };
    const Case cases[] = {
        {"a named family", R"(<text y="20" font-family="Yellowtail">Hello</text>)", "Yellowtail-Regular.ttf",
         "NotoColorEmoji-Subset.ttf"},
        {"a character from the fallback", "<text y=\"20\">\xF0\x9F\x91\x8D</text>", "NotoColorEmoji-Subset.ttf",
         "Yellowtail-Regular.ttf"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<pid_t> before = OurWorkers();
        const std::string document =
            std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="32">)") + test.text + "</svg>";
        const ComPtr<ID2D1SvgDocument> loaded = LoadDocument(context.Get(), document.c_str(), {64, 32});
        ASSERT_TRUE(loaded);
        std::vector<pid_t> added;
        for (const pid_t pid : OurWorkers())
            if (std::find(before.begin(), before.end(), pid) == before.end())
                added.push_back(pid);
        ASSERT_EQ(1u, added.size());
        const std::string maps = ReadFile("/proc/" + std::to_string(added[0]) + "/maps");
        EXPECT_NE(std::string::npos, maps.find(test.mapped)) << maps;
        EXPECT_EQ(std::string::npos, maps.find(test.notMapped)) << maps;
        EXPECT_EQ(std::string::npos, maps.find("GlyphoraTestDingbats-Regular.ttf")) << maps;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(added[0]) + "/fd"))
            EXPECT_EQ(std::string::npos, LinkOf(fd.path()).find(".ttf")) << LinkOf(fd.path());
    }
}

// The variable that makes a run of this program (started by the test below) the child's part.
constexpr const char* kFontsConfiguration = "GLYPHORA_TEST_FONTS_CONFIGURATION";

// Runs only the current test in a fresh process of this program, with the variables given added
// to its environment: its own engine, started with them.
ProbeRun RunThisTestAlone(const std::vector<std::string>& extra)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return RunProgram({std::filesystem::read_symlink("/proc/self/exe").string(),
                       std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                      extra, true);
}

// Fonts the host's configuration names are drawn wherever their files are: here in a folder of
// /tmp, over which the workers' parent mounts the empty root it gives its workers, as with a
// checkout, an application's own fonts or a home folder there. The configuration names only
// Yellowtail, so text drawn with real glyphs is drawn with that file.
TEST_F(Workers, FontsInAFolderTheSandboxMountsOverAreDrawn)
{
    if (const char* configuration = std::getenv(kFontsConfiguration)) {
        // The child's part: its engine starts with that configuration at its first document.
        ASSERT_EQ(0, setenv("FONTCONFIG_FILE", configuration, 1));
        const auto inkWidth = [&](const char* letters) {
            const std::string document =
                std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="60">)") +
                R"(<text x="0" y="45" font-size="40" font-family="Yellowtail">)" + letters + "</text></svg>";
            const ComPtr<ID2D1SvgDocument> loaded = LoadDocument(context.Get(), document, {400, 60});
            EXPECT_TRUE(loaded);
            const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 400, 60);
            if (!loaded || !target)
                return 0;
            Clear(context.Get(), target.Get(), 0xFFFFFF);
            context->BeginDraw();
            context->SetTransform(D2D1::IdentityMatrix());
            context->DrawSvgDocument(loaded.Get());
            EXPECT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
            const std::vector<std::uint32_t> pixels = ReadPixels(context.Get(), target.Get());
            int first = 400, last = -1;
            for (std::size_t i = 0; i < pixels.size(); ++i)
                if (pixels[i] != 0xFFFFFFFFu) {
                    first = std::min(first, static_cast<int>(i % 400));
                    last = std::max(last, static_cast<int>(i % 400));
                }
            return last < first ? 0 : last - first + 1;
        };
        const int narrow = inkWidth("iiiiiiii");
        const int wide = inkWidth("WWWWWWWW");
        EXPECT_GT(narrow, 0) << "no text drawn";
        EXPECT_GT(wide, 2 * narrow) << "every glyph is as wide as any other: drawn without a font";
        return;
    }
    // Under /tmp itself, whatever TMPDIR says: that is the folder the sandbox mounts over.
    std::string pattern = "/tmp/glyphora-fonts-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data())) << std::strerror(errno);
    const std::filesystem::path folder = pattern;
    std::filesystem::copy_file(std::filesystem::path(GLYPHORA_TEST_FONTS_DIR) / "Yellowtail-Regular.ttf",
                               folder / "Yellowtail-Regular.ttf");
    std::ofstream(folder / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << folder.string()
                                         << "</dir><cachedir>" << (folder / "cache").string()
                                         << "</cachedir></fontconfig>\n";
    const ProbeRun run = RunThisTestAlone({std::string(kFontsConfiguration) + "=" + (folder / "fonts.conf").string()});
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.report;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.report;
    EXPECT_NE(std::string::npos, run.report.find("[  PASSED  ] 1 test")) << run.report;
}

TEST_F(Workers, TargetMemoryIsNeverSharedBetweenOpenDocuments)
{
    ComPtr<ID2D1SvgDocument> red = LoadDocument(context.Get(), kRed, {8, 8});
    const ComPtr<ID2D1SvgDocument> green = LoadDocument(context.Get(), kGreen, {8, 8});
    ASSERT_TRUE(red && green);
    const auto drawnMemory = [&](ID2D1SvgDocument* document) {
        HRESULT hr = E_FAIL;
        ComPtr<ID2D1Bitmap1> target = Draw(document, hr);
        EXPECT_EQ(S_OK, hr);
        const unsigned long inode = TargetMemory(context.Get(), target.Get());
        context->SetTarget(nullptr);
        return inode; // the target goes, its memory may be kept for reuse
    };
    std::set<unsigned long> redsMemory;
    for (int round = 0; round < 3; ++round) {
        const unsigned long forRed = drawnMemory(red.Get());
        const unsigned long forGreen = drawnMemory(green.Get());
        ASSERT_NE(0u, forRed);
        ASSERT_NE(0u, forGreen);
        redsMemory.insert(forRed);
        EXPECT_EQ(0u, redsMemory.count(forGreen)) << "memory of red's worker handed to green's";
        const int seals = SealsOf(forGreen);
        EXPECT_EQ(F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL, seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL));
    }
    // Once red's worker is gone its memory may serve, cleared: green's page shows no red.
    red.Reset();
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(0xFF00FF00u, Centre(green.Get()));
}

// Memory red's worker had serves the next page once that worker is gone. Whatever the page's
// fill leaves uncovered (part of the page, the pixels under a translucent fill, the memory past
// the rows, which a worker may read) must hold nothing of red's; an opaque fill of the whole page
// goes to the next document's worker, which must find the memory cleared when told so.
TEST_F(Workers, MemoryAnotherWorkerHadHoldsNothingOfItsWhereverTheFillLeavesIt)
{
    constexpr const char* kNothing = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>)svg";
    struct Case
    {
        const char* name;
        D2D1_RECT_F rect;
        float opacity;
    } const cases[] = {
        {"the whole page, opaque", D2D1::RectF(0, 0, 8, 8), 1.0f},
        {"past the page, opaque", D2D1::RectF(-1, -1, 9, 9), 1.0f},
        {"the left half, opaque", D2D1::RectF(0, 0, 4, 8), 1.0f},
        {"the whole page, translucent", D2D1::RectF(0, 0, 8, 8), 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ID2D1SvgDocument> red = LoadDocument(context.Get(), kRed, {8, 8});
        ASSERT_TRUE(red);
        HRESULT hr = E_FAIL;
        ComPtr<ID2D1Bitmap1> redsPage = Draw(red.Get(), hr);
        const unsigned long redsMemory = TargetMemory(context.Get(), redsPage.Get());
        {
            // The rows' padding painted red too, as a worker taken over could have done.
            const ComPtr<ID2D1Bitmap1> view = CopyToStaging(context.Get(), redsPage.Get());
            D2D1_MAPPED_RECT mapped{};
            ASSERT_TRUE(view && SUCCEEDED(view->Map(D2D1_MAP_OPTIONS_READ, &mapped)));
            for (UINT32 row = 0; row < 8; ++row)
                for (UINT32 at = 8 * 4; at + 4 <= mapped.pitch; at += 4)
                    std::memcpy(mapped.bits + row * mapped.pitch + at, "\0\0\xFF\xFF", 4);
            view->Unmap();
        }
        context->SetTarget(nullptr);
        redsPage.Reset();
        const std::vector<pid_t> before = OurWorkers();
        red.Reset();
        // Red's worker gone for good, not only no longer running: until it is reaped the engine
        // may still see it as able to map the memory, and rightly gives the memory to no one.
        const auto goneForGood = [&before] {
            const std::vector<pid_t> now = OurWorkers();
            return now.size() + 1 == before.size() &&
                   std::all_of(before.begin(), before.end(), [&now](pid_t pid) {
                       return std::find(now.begin(), now.end(), pid) != now.end() ||
                              !std::filesystem::exists("/proc/" + std::to_string(pid));
                   });
        };
        for (int wait = 0; wait < 250 && !goneForGood(); ++wait)
            usleep(20000);
        // A document with no memory of its own yet, on a context that has drawn nothing yet:
        // they take whatever memory may serve.
        const ComPtr<ID2D1SvgDocument> nothing = LoadDocument(context.Get(), kNothing, {8, 8});
        ASSERT_TRUE(nothing);
        const ComPtr<ID2D1DeviceContext5> fresh = MakeDeviceContext();
        const ComPtr<ID2D1Bitmap1> page = MakeTarget(fresh.Get(), 8, 8);
        ComPtr<ID2D1SolidColorBrush> green;
        const D2D1_BRUSH_PROPERTIES properties{c.opacity, D2D1::IdentityMatrix()};
        ASSERT_EQ(S_OK, fresh->CreateSolidColorBrush(Opaque(0x00FF00), &properties, green.ReleaseAndGetAddressOf()));
        fresh->SetTarget(page.Get());
        fresh->BeginDraw();
        fresh->SetTransform(D2D1::IdentityMatrix());
        fresh->FillRectangle(c.rect, green.Get());
        fresh->DrawSvgDocument(nothing.Get());
        ASSERT_EQ(S_OK, fresh->EndDraw(nullptr, nullptr));
        ASSERT_EQ(redsMemory, TargetMemory(fresh.Get(), page.Get())) << "red's memory did not serve again";
        const ComPtr<ID2D1Bitmap1> staging = CopyToStaging(fresh.Get(), page.Get());
        D2D1_MAPPED_RECT mapped{};
        ASSERT_TRUE(staging && SUCCEEDED(staging->Map(D2D1_MAP_OPTIONS_READ, &mapped)));
        for (UINT32 row = 0; row < 8; ++row)
            for (UINT32 at = 0; at < mapped.pitch; at += 4) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, mapped.bits + row * mapped.pitch + at, sizeof pixel);
                // Red's bytes, in either channel order.
                EXPECT_EQ(0u, pixel & 0x00FF00FFu) << "red at byte " << at << " of row " << row;
            }
        staging->Unmap();
    }
}

TEST_F(Workers, AKilledWorkerLosesItsOwnDrawingAndNothingElse)
{
    const ComPtr<ID2D1SvgDocument> red = LoadDocument(context.Get(), kRed, {8, 8});
    ASSERT_TRUE(red);
    const std::vector<pid_t> others = OurWorkers();
    const ComPtr<ID2D1SvgDocument> green = LoadDocument(context.Get(), kGreen, {8, 8});
    ASSERT_TRUE(green);
    EXPECT_EQ(0xFF00FF00u, Centre(green.Get()));
    for (const pid_t pid : OurWorkers())
        if (std::find(others.begin(), others.end(), pid) == others.end())
            kill(pid, SIGKILL); // green's
    ExpectLost(green.Get());
    ExpectLost(green.Get()); // and stays so
    EXPECT_EQ(0xFFFF0000u, Centre(red.Get()));
    const ComPtr<ID2D1SvgDocument> again = LoadDocument(context.Get(), kGreen, {8, 8});
    ASSERT_TRUE(again);
    EXPECT_EQ(0xFF00FF00u, Centre(again.Get()));
}

TEST_F(Workers, ADrawPastTheTimeLimitIsStoppedAndItsWorkerGoes)
{
    const ComPtr<ID2D1SvgDocument> red = LoadDocument(context.Get(), kRed, {8, 8});
    const ComPtr<ID2D1SvgDocument> stalls = LoadDocument(context.Get(), Stalls(), {8, 8});
    ASSERT_TRUE(red && stalls);
    const std::size_t workers = OurWorkers().size();
    ExpectLost(stalls.Get());
    // Killed, not left running: gone as soon as the system has reaped it.
    for (int wait = 0; wait < 100 && OurWorkers().size() != workers - 1; ++wait)
        usleep(20000);
    EXPECT_EQ(workers - 1, OurWorkers().size());
    EXPECT_EQ(0xFFFF0000u, Centre(red.Get()));
}

// The workers' parent is stopped (by another process of the user): the next open that asks it for
// a worker waits for it once, within the time limit, then stops it for good (taking the workers
// of its namespace with it) and starts another; no open waits on the stopped one again. Under
// banded drawing the next documents' band workers come from the new parent too.
TEST_F(Workers, AParentThatStopsAnsweringIsReplaced)
{
    const ComPtr<ID2D1SvgDocument> red = LoadDocument(context.Get(), kRed, {8, 8});
    ASSERT_TRUE(red);
    const std::vector<pid_t> workers = OurWorkers();
    ASSERT_FALSE(workers.empty());
    // The parents of the document's workers, as this process sees them.
    std::vector<pid_t> parents;
    for (const pid_t worker : workers) {
        const auto parent = static_cast<pid_t>(std::stoi(StatusField(worker, "PPid")));
        if (std::find(parents.begin(), parents.end(), parent) == parents.end())
            parents.push_back(parent);
    }
    for (const pid_t parent : parents) {
        ASSERT_EQ("glyphora-zygote\n", ReadFile("/proc/" + std::to_string(parent) + "/comm"));
        ASSERT_EQ(0, ::kill(parent, SIGSTOP));
        for (int wait = 0; wait < 100 && StatusField(parent, "State").rfind("T", 0) != 0; ++wait)
            usleep(10000);
        ASSERT_EQ(0u, StatusField(parent, "State").rfind("T", 0)) << "not stopped";
    }
    // The first open after it may be handed a worker the stopped parent forked ahead, which goes
    // with it once it is replaced (at that open, the next or that document's band workers' start);
    // the second open's worker is the new parent's whichever it was.
    const ComPtr<ID2D1SvgDocument> first = LoadDocument(context.Get(), kGreen, {8, 8});
    ASSERT_TRUE(first);
    const ComPtr<ID2D1SvgDocument> green = LoadDocument(context.Get(), kGreen, {8, 8});
    ASSERT_TRUE(green);
    EXPECT_EQ(0xFF00FF00u, Centre(green.Get()));
    const auto gone = [](pid_t parent) {
        return ::kill(parent, 0) != 0 || StatusField(parent, "State").rfind("Z", 0) == 0;
    };
    for (const pid_t parent : parents) {
        for (int wait = 0; wait < 100 && !gone(parent); ++wait)
            usleep(20000);
        EXPECT_TRUE(gone(parent)) << "the stopped parent " << parent << " was left running";
    }
    const std::vector<pid_t> now = OurWorkers();
    ASSERT_FALSE(now.empty());
    for (const pid_t worker : now) {
        EXPECT_EQ(workers.end(), std::find(workers.begin(), workers.end(), worker))
            << "the stopped parent's worker " << worker << " did not go with it";
        const auto parent = static_cast<pid_t>(std::stoi(StatusField(worker, "PPid")));
        EXPECT_EQ(parents.end(), std::find(parents.begin(), parents.end(), parent));
    }
    EXPECT_TRUE(LoadDocument(context.Get(), kRed, {8, 8}));
}

// The debug channel's lines while it lives, as UTF-8 (they are ASCII).
class DebugLines
{
public:
    DebugLines() { SetDebugOutputListener(&DebugLines::Listen, this); }
    ~DebugLines() { SetDebugOutputListener(nullptr, nullptr); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    std::vector<std::string> Take()
    {
        SetDebugOutputListener(nullptr, nullptr); // no more calls once this returns
        return m_lines;
    }

private:
    static void Listen(void* context, LPCWSTR text)
    {
        std::string line;
        for (; *text != 0; ++text)
            line += *text < 0x80 ? static_cast<char>(*text) : '?';
        static_cast<DebugLines*>(context)->m_lines.push_back(line);
    }
    std::vector<std::string> m_lines;
};

// The band setting the engine reads at each open and draw, for one scope (null: pages whole);
// the one the program was started with after it.
class BandSetting
{
public:
    explicit BandSetting(const char* value)
    {
        const char* before = std::getenv(kVariable);
        m_before = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        Set(value);
    }
    ~BandSetting() { Set(m_before ? m_before->c_str() : nullptr); }
    BandSetting(const BandSetting&) = delete;
    BandSetting& operator=(const BandSetting&) = delete;

private:
    static constexpr const char* kVariable = "GLYPHORA_ENGINE_BANDS";
    static void Set(const char* value) { value != nullptr ? setenv(kVariable, value, 1) : unsetenv(kVariable); }
    std::optional<std::string> m_before;
};

// A page that is drawn in bands at its own size (with two processors or more):
// 1024 rows, eight bands' worth. The mark is put before its rect.
std::string BigPage(const char* mark)
{
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="2048" height="1024">)") + mark +
           R"(<rect width="2048" height="1024" fill="#FF0000"/></svg>)";
}

unsigned Processors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<unsigned>(CPU_COUNT(&allowed)) : 1;
}

// A worker that writes to its standard error without end (a full pipe of long lines, terminal
// controls and lines that pose as another document's before it answers, and on after): the
// opens after it neither wait on it nor spin, what reaches the debug channel is its budget under
// its own tag, escaped, and one line counts the rest, which is bounded by the reads the client's
// calls make. A page drawn in bands has band workers that parse it as it opens, which flood as
// well: all of them together get the one budget and the same bounded reads.
TEST_F(Workers, AWorkerFloodingItsStandardErrorCostsTheHostABoundedRead)
{
    const struct
    {
        const char* name;
        const char* bands;
        std::string document;
    } cases[] = {
        {"its own worker", nullptr,
         std::string(kRed).replace(std::string(kRed).find("<rect"), 0, "<!--glyphora-attack:flood-->")},
        {"with band workers", "eager", BigPage("<!--glyphora-attack:flood-->")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bands != nullptr && Processors() < 2)
            continue; // one processor draws no bands
        const BandSetting setting(c.bands);
        DebugLines debug;
        const std::vector<pid_t> before = OurWorkers();
        ComPtr<ID2D1SvgDocument> flood = LoadDocument(context.Get(), c.document, {8, 8});
        ASSERT_TRUE(flood);
        if (c.bands != nullptr) {
            // New workers only (those of the case before may still be ending), and a band worker
            // has its name once the bytes reach it, which the open does not wait for.
            const auto added = [&before] {
                const std::vector<pid_t> now = OurWorkers();
                return std::count_if(now.begin(), now.end(), [&before](pid_t pid) {
                    return std::find(before.begin(), before.end(), pid) == before.end();
                });
            };
            for (int wait = 0; wait < 250 && added() < 2; ++wait)
                usleep(20000);
            ASSERT_LE(2, added()) << "no band worker started";
        }
        for (int open = 0; open < 4; ++open) {
            const ComPtr<ID2D1SvgDocument> green = LoadDocument(context.Get(), kGreen, {8, 8});
            ASSERT_TRUE(green);
            EXPECT_EQ(0xFF00FF00u, Centre(green.Get()));
        }
        flood.Reset();
        const std::vector<std::string> lines = debug.Take();
        // Its tag is the one on the first forged line; every line with that tag is its.
        std::string tag;
        for (const std::string& line : lines)
            if (line.find("forged") != std::string::npos && tag.empty())
                tag = line.substr(0, line.find("): ") + 3);
        ASSERT_EQ(0u, tag.rfind("glyphora-svg-worker (document ", 0)) << ::testing::PrintToString(lines);
        ASSERT_EQ(std::string::npos, tag.find("999")) << tag;
        std::size_t shown = 0;
        std::vector<std::string> summaries;
        for (const std::string& line : lines) {
            ASSERT_FALSE(line.empty());
            EXPECT_EQ('\n', line.back());
            EXPECT_EQ(line.end() - 1,
                      std::find_if(line.begin(), line.end(), [](char ch) { return ch < 0x20 || ch == 0x7f; }))
                << line;
            if (line.find("forged") != std::string::npos) {
                EXPECT_EQ(0u, line.rfind(tag, 0)) << line;
                EXPECT_NE(std::string::npos, line.find("forged \\x1b]0;owned\\x07 \\x1b[2J\\x0d\n")) << line;
            }
            if (line.rfind(tag, 0) != 0)
                continue;
            if (line.find("not shown]") != std::string::npos)
                summaries.push_back(line);
            else
                ++shown;
            EXPECT_LE(line.size(), tag.size() + 4 * 256 + 16) << "a line past its cap";
        }
        EXPECT_LE(shown, 32u);
        ASSERT_EQ(1u, summaries.size()) << ::testing::PrintToString(lines);
        // "[N more lines, M bytes in all not shown]": the open's read and the close's, 64 KiB each.
        const std::string& summary = summaries[0];
        const std::size_t comma = summary.find(" more lines, ");
        ASSERT_NE(std::string::npos, comma) << summary;
        const unsigned long long dropped = std::stoull(summary.substr(comma + 13));
        EXPECT_GT(dropped, 0u);
        EXPECT_LE(dropped, 2u * 65536u) << summary;
    }
}

// What a band worker writes to its standard error reaches the debug channel as its document's
// own worker's does, under the document's tag: here each worker that draws a band reports the
// font requests its parent refused.
TEST_F(Workers, BandWorkersLinesAreTheirDocuments)
{
    const unsigned bands = std::min(Processors(), 8u);
    if (bands < 2)
        GTEST_SKIP() << "one processor draws no bands";
    const BandSetting setting("eager");
    DebugLines debug;
    const ComPtr<ID2D1SvgDocument> asking =
        LoadDocument(context.Get(), BigPage("<!--glyphora-attack:fonts-->"), {2048, 1024});
    ASSERT_TRUE(asking);
    // Drawn at its size, so every band worker has answered its open.
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 2048, 1024);
    Clear(context.Get(), target.Get(), 0x0000FF);
    context->BeginDraw();
    context->SetTransform(D2D1::IdentityMatrix());
    context->DrawSvgDocument(asking.Get());
    ASSERT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
    const std::vector<std::string> lines = debug.Take();
    std::vector<std::string> refused;
    for (const std::string& line : lines)
        if (line.find("font file not in the list: refused") != std::string::npos)
            refused.push_back(line.substr(0, line.find("): ") + 3));
    ASSERT_EQ(bands, refused.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(0u, refused[0].rfind("glyphora-svg-worker (document ", 0)) << refused[0];
    for (const std::string& tag : refused)
        EXPECT_EQ(refused[0], tag);
}

// A worker's replies carry no descriptor: one that comes with a reply (here the worker's own
// socket) fails the open, and the next one works.
TEST_F(Workers, AReplyWithADescriptorIsRefused)
{
    const std::string red(kRed);
    const ComPtr<ID2D1SvgDocument> passing =
        LoadDocument(context.Get(), std::string(red).replace(red.find("<rect"), 0, "<!--glyphora-attack:descriptor-->"),
                     {8, 8});
    EXPECT_FALSE(passing);
    const ComPtr<ID2D1SvgDocument> green = LoadDocument(context.Get(), kGreen, {8, 8});
    ASSERT_TRUE(green);
    EXPECT_EQ(0xFF00FF00u, Centre(green.Get()));
}

// What a worker asks of its parent is checked: a file not in the parent's list, a file it was given
// already and anything after a malformed request are refused; other workers get their files.
TEST_F(Workers, AWorkerGetsFromItsParentOnlyTheFontFilesItMayHave)
{
    DebugLines debug;
    const std::string red(kRed);
    const ComPtr<ID2D1SvgDocument> asking =
        LoadDocument(context.Get(), std::string(red).replace(red.find("<rect"), 0, "<!--glyphora-attack:fonts-->"),
                     {8, 8});
    ASSERT_TRUE(asking);
    const ComPtr<ID2D1SvgDocument> text = LoadDocument(
        context.Get(), R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><text font-family="Yellowtail">x</text></svg>)",
        {8, 8});
    ASSERT_TRUE(text);
    const std::vector<std::string> lines = debug.Take();
    std::string all;
    for (const std::string& line : lines)
        all += line;
    for (const char* attack :
         {"font file not in the list", "font file given already", "font file after a malformed request"})
        EXPECT_NE(std::string::npos, all.find(std::string(attack) + ": refused")) << attack << "\n" << all;
    EXPECT_EQ(std::string::npos, all.find("ANSWERED")) << all;
    EXPECT_EQ(0xFFFF0000u, Centre(asking.Get()));
}

// Compressed documents are decompressed by us under the 64 MiB cap before the parser sees them.
TEST_F(Workers, CompressedDocumentsAreBoundedBeforeTheParser)
{
    const std::string padded = std::string(kRed).replace(4, 0, std::string(65u << 20, ' '));
    const struct
    {
        const char* name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"plain gzip", Gzip(kRed), true},
        {"two gzip members", Gzip("<svg xmlns=\"http://www.w3.org/2000/svg\"") +
                                 Gzip(" width=\"8\" height=\"8\"/>"),
         true},
        {"over the cap once decompressed", Gzip(padded), false},
        {"compressed twice", Gzip(Gzip(kRed)), false},
        {"truncated", Gzip(kRed).substr(0, 20), false},
        {"plain text over the cap", padded, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr = S_OK;
        const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), c.bytes, {8, 8}, &hr);
        EXPECT_EQ(c.loads, static_cast<bool>(document));
        EXPECT_EQ(c.loads ? S_OK : E_INVALIDARG, hr);
    }
}

// The whole area of a bitmap is bounded too, not only its sides.
TEST_F(Workers, ATargetPastThePixelBudgetIsRefusedBeforeAnyMemoryIsHad)
{
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    properties.bitmapOptions = D2D1_BITMAP_OPTIONS_TARGET;
    ComPtr<ID2D1Bitmap1> bitmap;
    EXPECT_EQ(E_OUTOFMEMORY, context->CreateBitmap({16384, 16384}, nullptr, 0, properties, bitmap.ReleaseAndGetAddressOf()));
    EXPECT_EQ(S_OK, context->CreateBitmap({16384, 8192}, nullptr, 0, properties, bitmap.ReleaseAndGetAddressOf()));
}

} // namespace
