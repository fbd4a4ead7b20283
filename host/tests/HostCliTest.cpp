// Runs the glyphora-host program on the bundled files and checks what it prints and writes.
// The program and the data folder come from the environment (set by the test registration).
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Starts the host and its sibling thumbnailer as child processes and judges them from outside, by
// exit code, printed text and the pictures left on disk. The fixture gives each test a fresh
// scratch folder, spawns programs with their output sent to files there or to a pseudo-terminal,
// and hands back a RunResult. Small readers then turn the output files into text, bytes or pixels
// to compare. Children get this process's environment through environ, so a variable set before a
// run reaches the child and stays set for later runs until it is cleared.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What one child left behind. The defaults describe a run that never started, so a test that
// asserts on exited stops there instead of reading an empty output as a result.
struct RunResult
{
    bool exited = false; // false: killed by a signal
    int exitCode = -1;
    std::string out;
    std::string err;
};

// An unset variable and an empty one come back the same, so callers need only one empty() test.
// Building the string from a null pointer would be undefined, hence the check.
std::string EnvOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A file that cannot be opened reads as empty rather than raising an error, so callers assert on
// the content. Binary mode keeps every byte, zeros included, which matters when a captured
// standard output is a PNG.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

// Puts four bytes together lowest first, whatever the byte order of the machine: 36 00 00 00 in
// hexadecimal gives 54. Each byte is widened before its shift, as a top byte of 0x80 or more would
// not fit a signed int. The caller must know that at + 3 is inside the vector.
std::uint32_t LE32(const std::vector<unsigned char>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t LE16(const std::vector<unsigned char>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Channels are int so that a failed comparison prints numbers and not characters.
struct Rgb
{
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// GoogleTest finds this by argument-dependent lookup when an expectation on two colours fails, so
// it has to stay in the same namespace as Rgb.
void PrintTo(const Rgb& c, std::ostream* os)
{
    *os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};

// A decoded picture as packed 8-bit RGB without padding between rows. Width and height stay 0
// unless the whole read succeeded, so a size check also fails on an unreadable file.
struct Png
{
    bool ok = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> rgb; // top row first

    // There is no range check, so callers assert ok first. In a picture 400 wide, At(0, 199)
    // starts at byte (199 * 400 + 0) * 3 = 238800.
    Rgb At(std::uint32_t x, std::uint32_t y) const
    {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Png ReadPng(const fs::path& path)
{
    Png png;
    png_image image;
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return png;
    // The format is chosen between the two calls: the header is known by now, and PNG_IMAGE_SIZE
    // works out the buffer from this format, three bytes a pixel here. Setting it after the resize
    // would give a buffer of the wrong size.
    image.format = PNG_FORMAT_RGB;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, top row first, which is the layout At() counts
    // on.
    if (png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return png;
    }
    // Reached only when both steps worked; the earlier returns hand back ok == false with a 0 x 0
    // size.
    png.ok = true;
    png.width = image.width;
    png.height = image.height;
    return png;
}

class HostCli : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can take m_host, m_data
    // and m_scratch as set.
    void SetUp() override
    {
        m_host = EnvOrEmpty("GLYPHORA_HOST");
        m_data = EnvOrEmpty("GLYPHORA_HOST_DATA");
        ASSERT_FALSE(m_host.empty()) << "GLYPHORA_HOST is not set";
        ASSERT_FALSE(m_data.empty()) << "GLYPHORA_HOST_DATA is not set";
        std::string pattern = (fs::temp_directory_path() / "glyphora-host-test.XXXXXX").string();
        // mkdtemp replaces the six X's inside the string itself, so pattern holds the real folder
        // name afterwards. m_scratch is assigned only after that succeeds.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_scratch = pattern;
    }

    void TearDown() override
    {
        // The error_code form of remove_all does not throw on a file that cannot be removed, so a
        // failed cleanup does not turn into a failed test.
        std::error_code ignored;
        // Empty when SetUp stopped early; there is then no folder to remove.
        if (!m_scratch.empty())
            fs::remove_all(m_scratch, ignored);
    }

    fs::path Data(const char* name) const { return m_data / name; }
    // Only builds the path and creates nothing. The names stdout.txt and stderr.txt in this folder
    // belong to RunProgram, which overwrites them on each run.
    fs::path Scratch(const char* name) const { return m_scratch / name; }

    // Runs the host with args; under another program (its arguments in `under`) when given;
    // standard input from the file stdinPath when given.
    RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& under = {},
                  const std::string& stdinPath = "") const
    {
        return RunProgram(m_host.string(), args, under, stdinPath);
    }

    // Spawns the program, waits for it and reads back what it wrote. Output goes to files instead
    // of pipes, so a child that prints a lot cannot block on a full pipe while the parent sits in
    // waitpid. With `under` given, its first entry is the program really started and the real one
    // becomes one of its arguments.
    RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& under = {}, const std::string& stdinPath = "") const
    {
        RunResult result;
        const std::string outPath = (m_scratch / "stdout.txt").string();
        const std::string errPath = (m_scratch / "stderr.txt").string();
        std::vector<std::string> all = under;
        all.push_back(program);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of `all`, so `all` must not grow or change from here until
        // the spawn.
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Without a stdinPath the child shares the test's own standard input.
        if (!stdinPath.empty())
            posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
        // O_TRUNC drops the text of the run before, so two runs in one test never mix their
        // output. A test that needs the earlier text has it in the earlier RunResult.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        // The program is taken as a path, with no search through PATH. Errors come back as the
        // return value and not in errno, hence strerror(spawned) below.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
            return result;
        }
        int status = 0;
        // A signal caught by the test process may interrupt the wait; only that case is tried
        // again.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // WEXITSTATUS means something only after a normal exit. A child killed by a signal keeps
        // -1, which no expected exit code equals.
        result.exited = WIFEXITED(status);
        result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
        result.out = ReadText(outPath);
        result.err = ReadText(errPath);
        return result;
    }

    // Runs the host with its standard error (and output, when stdoutToo; and input, when stdinToo)
    // on a new terminal of 200 columns; what the terminal showed.
    RunResult RunOnTerminal(const std::vector<std::string>& args, bool stdoutToo, bool stdinToo = false) const
    {
        // All that the terminal shows ends up in err, the standard output too when stdoutToo is
        // set; out stays empty.
        RunResult result;
        int master = -1, slave = -1;
        winsize size{};
        size.ws_col = 200;
        size.ws_row = 50;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return result;
        }
        std::vector<std::string> all{m_host.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets its copies of the terminal first and closes the two original descriptors
        // last. The other way round there would be nothing left to duplicate.
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
        if (stdinToo)
            posix_spawn_file_actions_adddup2(&actions, slave, 0);
        if (stdoutToo)
            posix_spawn_file_actions_adddup2(&actions, slave, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, master);
        // A leftover slave descriptor in the child or its own children would keep the terminal
        // open beyond the standard streams.
        posix_spawn_file_actions_addclose(&actions, slave);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(slave);
        if (spawned != 0) {
            ::close(master);
            ADD_FAILURE() << "cannot start " << m_host << ": " << std::strerror(spawned);
            return result;
        }
        // An end of file typed at once, so that a program that reads the terminal ends too.
        if (stdinToo)
            (void)!::write(master, "\x04", 1);
        // Until every holder of the terminal (the host and its converters) has closed it.
        char buffer[4096];
        // Reading comes before waitpid: a child that fills the terminal's buffer would block and
        // never exit if nobody read. The loop can end only because the parent has closed its own
        // slave end above.
        for (;;) {
            // On Linux, reading the master fails with EIO once the last slave end is closed. That
            // is the normal end here, so any error but EINTR leaves the loop without being
            // reported.
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                result.err.append(buffer, static_cast<std::size_t>(n));
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        ::close(master);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exited = WIFEXITED(status);
        result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
        return result;
    }

    // Its folder matters as well: the tests look for glyphora.so and glyphora-thumbnailer beside
    // the host.
    fs::path m_host;
    fs::path m_data;
    fs::path m_scratch;
};

TEST_F(HostCli, InfoPrintsPlugInRecordsAndImageSize)
{
    const RunResult r = Run({"info", Data("two-band.svg").string()});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each text is looked for on its own, so neither the order nor the lines in between are
    // checked.
    for (const char* expected :
         {"IDP_Init: 0 IDP_OK", "interface level: 200", "formats: 1",
          "tag: 0x00475653 \"SVG\"", "flags: 0x0048A1DC", "MIME type: \"image/svg\"",
          "open: 0 IDP_OK", "format tag: 0x00475653 \"SVG\"", "IDP_GetPageInfo(0): 0 IDP_OK",
          "bits per channel: 8", "channels: 3", "pages: 1", "IDP_CloseImage: 0 IDP_OK"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << "missing \"" << expected << "\" in\n" << r.out;
    // Image and page records both carry the intrinsic size.
    const std::string size = "size: 1000 x 500";
    // The second search starts one character past the first hit; starting at the hit itself would
    // find the same record again.
    const std::size_t first = r.out.find(size);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(size, first + 1), std::string::npos) << r.out;
}

// The BMP is the DIB behind a file header, so its rows are bottom-up: the blue lower band comes
// first in the file and the red upper band last.
TEST_F(HostCli, BmpIsFileHeaderPlusPackedDib)
{
    const fs::path out = Scratch("page.bmp");
    const RunResult r = Run({"decode", Data("two-band.svg").string(), "-o", out.string(), "--mode",
                             "0", "--size", "200x200"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::vector<unsigned char> b = ReadBytes(out);
    // Rows are padded to a multiple of four bytes: 400 * 24 = 9600 bits make 300 words of 32 bits,
    // so the stride is 1200. The file is then 14 + 40 + 1200 * 200 = 240054 bytes.
    const std::size_t width = 400, height = 200, stride = (width * 24 + 31) / 32 * 4;
    const std::size_t expectedSize = 14 + 40 + stride * height;
    // An ASSERT, because the reads below index into the vector without a check.
    ASSERT_EQ(b.size(), expectedSize);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(LE32(b, 2), expectedSize);
    EXPECT_EQ(LE32(b, 6), 0u); // both reserved words
    // The pixels start right after the 14-byte file header and the 40-byte info header, as 24-bit
    // colour has no palette.
    EXPECT_EQ(LE32(b, 10), 54u);
    EXPECT_EQ(LE32(b, 14), 40u);
    EXPECT_EQ(LE32(b, 18), width);
    // Read as unsigned, a negative height, which marks a top-down bitmap, would show up as a huge
    // number and fail here.
    EXPECT_EQ(LE32(b, 22), height);
    EXPECT_EQ(LE16(b, 26), 1u);
    EXPECT_EQ(LE16(b, 28), 24u);
    EXPECT_EQ(LE32(b, 30), 0u);
    // Here row counts in file order, so row 0 is the bottom of the picture.
    auto pixel = [&](std::size_t x, std::size_t row) {
        const std::size_t i = 54 + row * stride + x * 3; // blue, green, red
        return Rgb{b[i + 2], b[i + 1], b[i]};
    };
    EXPECT_EQ(pixel(0, 0), kBlue);
    EXPECT_EQ(pixel(width - 1, 0), kBlue);
    EXPECT_EQ(pixel(0, height - 1), kRed);
    EXPECT_EQ(pixel(width - 1, height - 1), kRed);
    EXPECT_NE(r.out.find("400 x 200, " + std::to_string(expectedSize) + " bytes"), std::string::npos)
        << r.out;
}

// Mode and requested size reach the module; the PNG is upright whatever the size.
TEST_F(HostCli, PngHasDecodedSizeAndUprightCorners)
{
    struct Case
    {
        std::vector<std::string> options;
        std::uint32_t width, height;
    };
    // The picture is 1000 x 500, and each expected size keeps that 2:1 shape. In modes 0 and 3 the
    // result covers the request: 200 x 200 needs height 200 and so width 400, while 100 x 40 needs
    // width 100 and so height 50.
    const Case cases[] = {
        {{}, 4000, 2000},                                  // default: the 4000 x 2000 box
        {{"--mode", "0"}, 512, 256},                       // default request 256 x 256
        {{"--mode", "0", "--size", "200x200"}, 400, 200},
        {{"--mode", "3", "--size", "100x40"}, 100, 50},
        {{"--mode", "2", "--size", "10x10"}, 4000, 2000},  // box rule ignores the request
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& o : c.options)
            label += o + " ";
        SCOPED_TRACE(label);
        const fs::path out = Scratch("page.png");
        std::vector<std::string> args{"decode", Data("two-band.svg").string(), "-o", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = Run(args);
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Png png = ReadPng(out);
        // Must stop the test on failure: At() on an empty picture would read outside its buffer.
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.At(0, 0), kRed);
        EXPECT_EQ(png.At(png.width - 1, 0), kRed);
        EXPECT_EQ(png.At(0, png.height - 1), kBlue);
        EXPECT_EQ(png.At(png.width - 1, png.height - 1), kBlue);
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_NE(r.out.find("wrote " + out.string() + ": " + size), std::string::npos) << r.out;
        // All cases write the same path, so a leftover picture could stand in for one that the
        // next run failed to write.
        fs::remove(out);
    }
}

// Code 2 stands for a command line that is wrong in itself, code 1 for a well-formed command that
// could not be carried out.
TEST_F(HostCli, FailuresExitNonZeroWithAMessage)
{
    const std::string good = Data("two-band.svg").string();
    // This folder is never created, which makes both the module load and the two writes below
    // fail.
    const std::string noDir = Scratch("no-such-folder").string();
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string message; // looked for in stderr and stdout together
    };
    const Case cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"info"}, 2, "info takes one FILE"},
        {{"decode", good}, 2, "decode needs -o"},
        {{"decode", good, "-o", Scratch("x.jpg").string()}, 2, "must end in .png or .bmp"},
        {{"decode", good, "-o", Scratch("x.png").string(), "--size", "12"}, 2, "--size needs"},
        {{"decode", good, "-o", Scratch("x.png").string(), "--mode", "one"}, 2, "--mode needs"},
        {{"help-topic", "two"}, 2, "help-topic takes one integer"},
        {{"--module", noDir + "/glyphora.so", "info", good}, 1, "cannot load module"},
        {{"info", Data("missing.svg").string()}, 1, "cannot read"},
        {{"info", Data("not-svg.svg").string()}, 1, "-6 IDP_ERR_CANNOT_OPEN"},
        {{"decode", Data("not-svg.svg").string(), "-o", Scratch("x.png").string()}, 1,
         "-6 IDP_ERR_CANNOT_OPEN (cannot be opened: not SVG: it does not start with an XML tag)"},
        {{"decode", m_data.string(), "-o", Scratch("x.png").string()}, 1, "not a regular file: a folder"},
        {{"decode", Data("zero-size.svg").string(), "-o", Scratch("x.png").string()}, 1,
         "no bitmap"},
        {{"decode", good, "-o", noDir + "/x.png"}, 1, "cannot write"},
        {{"decode", good, "-o", noDir + "/x.bmp"}, 1, "cannot write"},
        {{"help-topic", "3"}, 1, "-1 IDP_ERR_GENERAL"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        const RunResult r = Run(c.args);
        // A crash is told apart from an ordinary failure here, so it cannot pass as a non-zero
        // exit.
        ASSERT_TRUE(r.exited) << "killed by a signal\n" << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.out << r.err;
        // Only mistakes in the command line bring up the usage text; it is not looked for in the
        // other failures.
        if (c.exitCode == 2) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        }
    }
    // Several cases above name x.png as their output, and none of them may have left it behind,
    // not even as an empty file.
    EXPECT_FALSE(fs::exists(Scratch("x.png")));
}

// What the engine's processes say reaches the host's debug channel (here its standard error): in
// a sandbox that refuses new namespaces, the engine still draws and says how its workers are
// confined.
TEST_F(HostCli, TheEnginesNoticesReachTheDebugChannel)
{
    const std::string bwrap = "/usr/bin/bwrap";
    if (::access(bwrap.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no bubblewrap";
    const fs::path out = Scratch("page.png");
    ::setenv("GLYPHORA_DEBUG_OUTPUT", "stderr", 1);
    // The host runs as an argument of bwrap, and the closing "--" ends bwrap's own options. The
    // debug variable is cleared right after the run, before any check can leave the test early.
    const RunResult r = Run({"decode", Data("two-band.svg").string(), "-o", out.string()},
                            {bwrap, "--dev-bind", "/", "/", "--unshare-user", "--uid", "1000", "--gid", "1000",
                             "--disable-userns", "--"});
    ::unsetenv("GLYPHORA_DEBUG_OUTPUT");
    // rfind with position 0 tests for a prefix. Only a message from bwrap itself skips the test; a
    // failure of the host inside the sandbox still counts.
    if (r.exited && r.exitCode != 0 && r.err.rfind("bwrap:", 0) == 0)
        GTEST_SKIP() << "bubblewrap cannot make its sandbox here: " << r.err;
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("workers are confined by their filter alone")) << r.err;
    EXPECT_TRUE(ReadPng(out).ok);
}

// The topic reaches a viewer: a probe stands in for the desktop's browser and records the page
// it was given.
TEST_F(HostCli, HelpTopicOneShowsTheUsingPage)
{
    const fs::path probe = EnvOrEmpty("GLYPHORA_VIEWER_PROBE");
    if (probe.empty())
        GTEST_SKIP() << "GLYPHORA_VIEWER_PROBE is not set";
    // The name has a space in it, so the viewer's path must survive being handed on in one piece.
    const fs::path viewer = Scratch("viewer probe");
    fs::copy_file(probe, viewer);
    setenv("GLYPHORA_HELP_VIEWER", viewer.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_scratch.c_str(), 1);
    const RunResult r = Run({"help-topic", "1"});
    unsetenv("GLYPHORA_HELP_VIEWER");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("IDP_Help(1): 0 IDP_OK"), std::string::npos) << r.out;

    // The probe leaves its notes beside itself: the page's path in .out and the page's text in
    // .out.page.
    const fs::path out = viewer.string() + ".out";
    // The host may return before the viewer has written anything, so this polls every 10 ms, for
    // about 10 seconds at most.
    for (int i = 0; i < 1000 && !fs::exists(out); ++i)
        usleep(10000);
    std::string page = ReadText(out.string());
    // ReadText gives an empty string for a missing file, so this catches a viewer that never ran.
    // It also guards pop_back, which is undefined on an empty string.
    ASSERT_FALSE(page.empty()) << "the viewer was not started";
    page.pop_back(); // the line end
    EXPECT_EQ(fs::path(page).filename(), "using.htm");
    EXPECT_NE(ReadText(out.string() + ".page").find("<title>Using the Glyphora SVG plug-in</title>"),
              std::string::npos);
    // Nothing of it is left once the viewer has ended.
    const fs::path folder = fs::path(page).parent_path();
    // The viewer may still be running when its notes appear, so the removal of the folder gets the
    // same 10 seconds or so.
    for (int i = 0; i < 1000 && fs::exists(folder); ++i)
        usleep(10000);
    EXPECT_FALSE(fs::exists(folder)) << "the help's pages outlive their viewer";
}

// Every spelling of an option reaches the module alike.
TEST_F(HostCli, OptionFormsAreReadAlike)
{
    const std::string file = Data("two-band.svg").string();
    const std::string out = Scratch("page.png").string();
    // Covers separate values, values after '=', a value joined to -o, an option before the
    // command, and "--" ahead of the file name.
    const std::vector<std::vector<std::string>> cases = {
        {"decode", file, "--mode", "0", "--size", "200x200", "-o", out},
        {"decode", file, "--mode=0", "--size=200x200", "--output=" + out},
        {"--module=" + (m_host.parent_path() / "glyphora.so").string(), "decode", "-o" + out, "--mode=0", "--size",
         "200x200", "--", file},
    };
    for (const std::vector<std::string>& args : cases) {
        // The third argument differs in every case, which is enough to tell them apart in a
        // failure.
        SCOPED_TRACE(args[2]);
        const RunResult r = Run(args);
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Png png = ReadPng(out);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 400u);
        EXPECT_EQ(png.height, 200u);
        fs::remove(out);
    }
}

// decode - reads standard input and -o - writes the PNG to standard output, the messages going to
// standard error; the picture is the one the file gives.
TEST_F(HostCli, StandardInputAndOutputCarryOnePicture)
{
    const std::string file = Data("two-band.svg").string();
    const fs::path viaFile = Scratch("file.png");
    const RunResult direct = Run({"decode", file, "-o", viaFile.string(), "--mode", "0", "--size", "200x200"});
    ASSERT_EQ(direct.exitCode, 0) << direct.err;

    // The host's standard input is the file itself, opened by RunProgram; "-" appears once as the
    // input and once as the output.
    const RunResult piped = Run({"decode", "-", "-o", "-", "--mode", "0", "--size", "200x200"}, {}, file);
    ASSERT_TRUE(piped.exited);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // Compares the two PNGs byte for byte, so a single message that slipped into standard output
    // would fail the test.
    EXPECT_EQ(std::vector<unsigned char>(piped.out.begin(), piped.out.end()), ReadBytes(viaFile));
    EXPECT_NE(piped.err.find("decoded standard input: 400 x 200"), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("wrote standard output: 400 x 200"), std::string::npos) << piped.err;

    // info writes no picture, so with "-" as its input the report still goes to standard output.
    const RunResult info = Run({"info", "-"}, {}, file);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("file: standard input (" + std::to_string(fs::file_size(file)) + " bytes)"),
              std::string::npos)
        << info.out;
}

// A size or zoom the picture cannot be drawn at is a usage error, before anything is written;
// never another shape reported as done.
TEST_F(HostCli, SizesThatCannotBeDrawnAreUsageErrors)
{
    const std::string file = Data("two-band.svg").string();
    const fs::path out = Scratch("out");
    // Covers values out of range, fractions, signs, words and non-finite numbers, in both the
    // short and the long spellings.
    const std::vector<std::vector<std::string>> cases = {
        {"-z", "1e9"}, {"-z", "1e300"}, {"-z", "inf"},    {"--zoom=nan"}, {"-z", "0"},       {"-z", "-2"},
        {"-w", "0"},   {"-w", "20000"}, {"-h", "1.5"},     {"-h", "-3"},   {"--size", "0x10"}, {"--size=10x99999"},
        {"-j", "0"},   {"-j", "x"},
    };
    for (const std::vector<std::string>& option : cases) {
        SCOPED_TRACE(option[0] + (option.size() > 1 ? " " + option[1] : ""));
        std::vector<std::string> args{"convert", file, "-o", out.string()};
        args.insert(args.end(), option.begin(), option.end());
        const RunResult r = Run(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(" needs "), std::string::npos) << r.err;
        // No case may create this folder, so one path serves the whole loop and needs no cleaning
        // between runs.
        EXPECT_FALSE(fs::exists(out));
    }
    // decode has to refuse a zero size as convert does.
    const RunResult decode = Run({"decode", file, "-o", Scratch("x.png").string(), "--size", "0x0"});
    EXPECT_EQ(decode.exitCode, 2) << decode.err;
    EXPECT_FALSE(fs::exists(Scratch("x.png")));
}

TEST_F(HostCli, ThumbnailerMistakesAreUsageErrors)
{
    const std::string thumbnailer = (m_host.parent_path() / "glyphora-thumbnailer").string();
    const std::string file = Data("two-band.svg").string(), out = Scratch("t.png").string();
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    // The messages repeat the option as it was typed: --size in one case, -s in the others.
    const Case cases[] = {
        {{file, out}, "-s SIZE is needed"},
        {{"-s"}, "-s needs a value"},
        {{"--size=0", file, out}, "--size needs a whole number from 1 to 1024, not '0'"},
        {{"-s2000", file, out}, "-s needs a whole number from 1 to 1024"},
        {{"-s", "64", file}, "give one INPUT and one OUTPUT.png"},
        {{"--frob", file, out}, "unknown option --frob"},
        {{"-s", "64", "http://example.org/a.svg", out}, "not a local file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = RunProgram(thumbnailer, c.args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // The spellings a file manager's line may use all work.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-s64", file, out},
                                                 std::vector<std::string>{file, "--size=64", "--", out}}) {
        const RunResult r = RunProgram(thumbnailer, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // ok is not checked, as a failed read leaves the size at 0 x 0 and the next lines fail.
        // The 2:1 picture fits its longer side to 64, which gives 64 x 32.
        const Png png = ReadPng(out);
        EXPECT_EQ(png.width, 64u);
        EXPECT_EQ(png.height, 32u);
        fs::remove(out);
    }
}

TEST_F(HostCli, EveryProgramSaysItsVersion)
{
    const std::string version = EnvOrEmpty("GLYPHORA_EXPECTED_VERSION");
    ASSERT_FALSE(version.empty()) << "GLYPHORA_EXPECTED_VERSION is not set";
    const std::string thumbnailer = (m_host.parent_path() / "glyphora-thumbnailer").string();
    struct Case
    {
        std::string program;
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {m_host.string(), {"--version"}, "glyphora-host " + version + "\n"},
        {m_host.string(), {"-v"}, "glyphora-host " + version + "\n"},
        {m_host.string(), {"-V"}, "glyphora-host " + version + "\n"},
        {m_host.string(), {"convert", "--version"}, "glyphora-host " + version + "\n"},
        {thumbnailer, {"--version"}, "glyphora-thumbnailer " + version + "\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunProgram(c.program, c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The whole output is compared, so an extra line or a missing line end fails too.
        EXPECT_EQ(r.out, c.line);
    }
}

// The options a line of --help's option table names: "  -w, --width W ...",
// "  -v, -V, --version" or "      --size WxH ...".
void HelpLineOptions(const std::string& line, std::set<std::string>& into)
{
    // Lines indented by less than two spaces, or starting with something other than '-', are
    // headings or running text and name no option.
    std::size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos || i < 2 || line[i] != '-')
        return;
    // Short names first ("-v, -V, --version").
    while (line.compare(i, 2, "--") != 0) {
        // A short name counts only as a dash, one character and a comma. Checking i + 3 against
        // the length first keeps the reads, and the step of four below, inside the line.
        if (i + 3 >= line.size() || line[i] != '-' || line[i + 2] != ',')
            return;
        into.insert(line.substr(i, 2));
        // Steps over "-v, " to the next name. In "  -v, -V, --version" i goes from 2 to 6 to 10,
        // where the long name starts.
        i += 4;
    }
    if (line.compare(i, 2, "--") != 0)
        return;
    // The long name runs over small letters and dashes, so it stops at '=', a space or a capital:
    // "--width W" gives "--width".
    std::size_t end = i + 2;
    while (end < line.size() && ((line[end] >= 'a' && line[end] <= 'z') || line[end] == '-'))
        ++end;
    into.insert(line.substr(i, end - i));
}

// The options a manual page names, where roff writes each '-' as "\-": "\-w", "\-?",
// "\-\-background\-color"; not "\-w100" or "\-\-" alone.
void ManPageOptions(const std::string& page, std::set<std::string>& into)
{
    // Both helpers take positions near the end of the page: lower checks the bound itself, and
    // compare accepts a position equal to the length, which no caller exceeds.
    const auto lower = [&](std::size_t k) { return k < page.size() && page[k] >= 'a' && page[k] <= 'z'; };
    const auto dash = [&](std::size_t k) { return page.compare(k, 2, "\\-") == 0; };
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (!dash(i))
            continue;
        if (dash(i + 2) && lower(i + 4)) {
            std::string option = "--";
            std::size_t k = i + 4;
            // An escaped dash belongs to the name only when a small letter follows. For
            // "\-\-background\-color" k runs from 4 to 14, over the dash to 16 and on to 21, and
            // the option becomes "--background-color".
            while (lower(k) || (dash(k) && lower(k + 2))) {
                option.push_back(lower(k) ? page[k] : '-');
                k += lower(k) ? 1u : 2u;
            }
            into.insert(option);
            // The loop's ++i then lands on the first character after the name.
            i = k - 1;
            continue;
        }
        const std::size_t c = i + 2;
        const bool letter = c < page.size() && (std::isalpha(static_cast<unsigned char>(page[c])) || page[c] == '?');
        // A letter or digit right behind the name means a joined value or an ordinary word, as in
        // "\-w100", so nothing is added.
        if (letter && !(c + 1 < page.size() && std::isalnum(static_cast<unsigned char>(page[c + 1]))))
            into.insert(std::string{'-', page[c]});
        // Moves past this dash alone. For a bare "\-\-" the second dash is therefore looked at
        // next, and adds nothing if a space follows it.
        i = c - 1;
    }
}

// Every option --help names is in the manual page, and every option the page names is in --help.
TEST_F(HostCli, HelpAndManualPagesNameTheSameOptions)
{
    const fs::path manuals = EnvOrEmpty("GLYPHORA_MAN_DIR");
    ASSERT_FALSE(manuals.empty()) << "GLYPHORA_MAN_DIR is not set";
    const std::string thumbnailer = (m_host.parent_path() / "glyphora-thumbnailer").string();
    struct Case
    {
        std::string page;
        // One manual page may cover several help texts; their options are gathered into one set
        // before the comparison.
        std::vector<std::pair<std::string, std::vector<std::string>>> helps; // program, arguments
    };
    const Case cases[] = {
        {"glyphora-host.1", {{m_host.string(), {"--help"}}, {m_host.string(), {"convert", "--help"}}}},
        {"glyphora-thumbnailer.1", {{thumbnailer, {"--help"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::set<std::string> inHelp, inPage;
        for (const auto& [program, args] : c.helps) {
            const RunResult r = RunProgram(program, args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);)
                HelpLineOptions(line, inHelp);
        }
        ManPageOptions(ReadText(manuals / c.page), inPage);
        // A missing page reads as empty, so this reports it once instead of once for each option.
        ASSERT_FALSE(inPage.empty());
        // The sets are walked in both directions, so a failure names the very option that one side
        // lacks.
        for (const std::string& option : inHelp)
            EXPECT_TRUE(inPage.count(option)) << option << " is in --help but not in " << c.page;
        for (const std::string& option : inPage)
            EXPECT_TRUE(inHelp.count(option)) << option << " is in " << c.page << " but not in --help";
    }
}

// Names with control characters or bytes that are not UTF-8 are printed escaped everywhere (the
// progress lines, the summary), and the files keep their names on disk.
TEST_F(HostCli, NamesArePrintedEscaped)
{
    const fs::path in = Scratch("in");
    fs::create_directories(in);
    // The first name holds an escape sequence and a bell, the second a line feed and a byte that
    // cannot occur in UTF-8.
    const std::string good = "\x1b]0;title\x07ok.svg", bad = "bad\n\xff.svg";
    fs::copy_file(Data("two-band.svg"), in / good);
    fs::copy_file(Data("not-svg.svg"), in / bad);
    const RunResult r = Run({"convert", in.string(), "-o", Scratch("out").string(), "-j1", "-w", "20"});
    ASSERT_TRUE(r.exited);
    // One of the two files is not SVG, so the whole run reports failure although the other is
    // converted.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string all = r.out + r.err;
    // The line feed is left out of this check, as ordinary output is full of them.
    for (const char raw : {'\x1b', '\x07', '\xff'})
        EXPECT_EQ(all.find(raw), std::string::npos) << "a raw byte " << static_cast<int>(static_cast<unsigned char>(raw));
    EXPECT_NE(r.err.find("\\x1b]0;title\\x07ok.svg -> "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("bad\\n\\xff.svg: "), std::string::npos) << r.out;
    // Escaping is for printing alone: the picture keeps the raw bytes of its source's name, with
    // .png in place of .svg.
    EXPECT_TRUE(ReadPng(Scratch("out") / "\x1b]0;title\x07ok.png").ok);
}

// On a terminal the progress line names the file being drawn; a PNG is never written to a
// terminal, nor a document waited for from one.
TEST_F(HostCli, TheTerminalShowsTheFileInFlight)
{
    const fs::path in = Scratch("in");
    fs::create_directories(in);
    fs::copy_file(Data("two-band.svg"), in / "first.svg");
    fs::copy_file(Data("two-band.svg"), in / "second.svg");
    // The value is copied into a string because the pointer from getenv may not outlive the setenv
    // below. TERM is restored before the first ASSERT, which could leave the test early.
    const char* term = std::getenv("TERM");
    const std::string savedTerm = term ? term : "";
    ::setenv("TERM", "xterm", 1);
    const RunResult r = RunOnTerminal({"convert", in.string(), "-o", Scratch("out").string(), "-j1", "-w", "20"}, false);
    const RunResult binary = RunOnTerminal({"decode", Data("two-band.svg").string(), "-o", "-"}, true);
    const RunResult typed = RunOnTerminal({"decode", "-", "-o", Scratch("typed.png").string()}, true, true);
    if (term)
        ::setenv("TERM", savedTerm.c_str(), 1);
    else
        ::unsetenv("TERM");
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One file drawn, the other given to the one converter: the bar then names it.
    bool named = false;
    // Looks at each state of the bar that shows one file of two done, up to the carriage return
    // that redraws it. When there is no '\r' left, the length becomes huge and substr cuts it at
    // the end of the text.
    for (std::size_t at = 0; (at = r.err.find("] 1/2 ", at)) != std::string::npos; ++at) {
        const std::string line = r.err.substr(at, r.err.find('\r', at) - at);
        // Either file may be converted first, so both names are accepted.
        named = named || line.find("/first.svg (0:") != std::string::npos ||
                line.find("/second.svg (0:") != std::string::npos;
    }
    EXPECT_TRUE(named) << r.err;

    EXPECT_EQ(binary.exitCode, 2) << binary.err;
    EXPECT_NE(binary.err.find("standard output is a terminal"), std::string::npos) << binary.err;
    // The start of the PNG signature must not have reached the terminal, not even ahead of the
    // refusal.
    EXPECT_EQ(binary.err.find("\x89PNG"), std::string::npos);
    EXPECT_EQ(typed.exitCode, 2) << typed.err;
    EXPECT_NE(typed.err.find("standard input is a terminal"), std::string::npos) << typed.err;
}

} // namespace
