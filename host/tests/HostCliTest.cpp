// Runs the glyphora-host program on the bundled files and checks what it prints and writes.
// The program and the data folder come from the environment (set by the test registration).
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult
{
    bool exited = false; // false: killed by a signal
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string EnvOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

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

struct Rgb
{
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

void PrintTo(const Rgb& c, std::ostream* os)
{
    *os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};

struct Png
{
    bool ok = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> rgb; // top row first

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
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return png;
    image.format = PNG_FORMAT_RGB;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return png;
    }
    png.ok = true;
    png.width = image.width;
    png.height = image.height;
    return png;
}

class HostCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_host = EnvOrEmpty("GLYPHORA_HOST");
        m_data = EnvOrEmpty("GLYPHORA_HOST_DATA");
        ASSERT_FALSE(m_host.empty()) << "GLYPHORA_HOST is not set";
        ASSERT_FALSE(m_data.empty()) << "GLYPHORA_HOST_DATA is not set";
        std::string pattern = (fs::temp_directory_path() / "glyphora-host-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_scratch = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        if (!m_scratch.empty())
            fs::remove_all(m_scratch, ignored);
    }

    fs::path Data(const char* name) const { return m_data / name; }
    fs::path Scratch(const char* name) const { return m_scratch / name; }

    // Runs the host with args; under another program (its arguments in `under`) when given.
    RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& under = {}) const
    {
        RunResult result;
        const std::string outPath = (m_scratch / "stdout.txt").string();
        const std::string errPath = (m_scratch / "stderr.txt").string();
        std::vector<std::string> all = under;
        all.push_back(m_host.string());
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << m_host << ": " << std::strerror(spawned);
            return result;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exited = WIFEXITED(status);
        result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
        result.out = ReadText(outPath);
        result.err = ReadText(errPath);
        return result;
    }

    fs::path m_host;
    fs::path m_data;
    fs::path m_scratch;
};

TEST_F(HostCli, InfoPrintsPlugInRecordsAndImageSize)
{
    const RunResult r = Run({"info", Data("two-band.svg").string()});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* expected :
         {"IDP_Init: 0 IDP_OK", "interface level: 200", "formats: 1",
          "tag: 0x00475653 \"SVG\"", "flags: 0x0048A1DC", "MIME type: \"image/svg\"",
          "open: 0 IDP_OK", "format tag: 0x00475653 \"SVG\"", "IDP_GetPageInfo(0): 0 IDP_OK",
          "bits per channel: 8", "channels: 3", "pages: 1", "IDP_CloseImage: 0 IDP_OK"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << "missing \"" << expected << "\" in\n" << r.out;
    // Image and page records both carry the intrinsic size.
    const std::string size = "size: 1000 x 500";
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
    const std::size_t width = 400, height = 200, stride = (width * 24 + 31) / 32 * 4;
    const std::size_t expectedSize = 14 + 40 + stride * height;
    ASSERT_EQ(b.size(), expectedSize);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(LE32(b, 2), expectedSize);
    EXPECT_EQ(LE32(b, 6), 0u); // both reserved words
    EXPECT_EQ(LE32(b, 10), 54u);
    EXPECT_EQ(LE32(b, 14), 40u);
    EXPECT_EQ(LE32(b, 18), width);
    EXPECT_EQ(LE32(b, 22), height);
    EXPECT_EQ(LE16(b, 26), 1u);
    EXPECT_EQ(LE16(b, 28), 24u);
    EXPECT_EQ(LE32(b, 30), 0u);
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
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.At(0, 0), kRed);
        EXPECT_EQ(png.At(png.width - 1, 0), kRed);
        EXPECT_EQ(png.At(0, png.height - 1), kBlue);
        EXPECT_EQ(png.At(png.width - 1, png.height - 1), kBlue);
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_NE(r.out.find("wrote " + out.string() + ": " + size), std::string::npos) << r.out;
        fs::remove(out);
    }
}

TEST_F(HostCli, FailuresExitNonZeroWithAMessage)
{
    const std::string good = Data("two-band.svg").string();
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
        ASSERT_TRUE(r.exited) << "killed by a signal\n" << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.out << r.err;
        if (c.exitCode == 2) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        }
    }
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
    const RunResult r = Run({"decode", Data("two-band.svg").string(), "-o", out.string()},
                            {bwrap, "--dev-bind", "/", "/", "--unshare-user", "--uid", "1000", "--gid", "1000",
                             "--disable-userns", "--"});
    ::unsetenv("GLYPHORA_DEBUG_OUTPUT");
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
    const fs::path viewer = Scratch("viewer probe");
    fs::copy_file(probe, viewer);
    setenv("GLYPHORA_HELP_VIEWER", viewer.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_scratch.c_str(), 1);
    const RunResult r = Run({"help-topic", "1"});
    unsetenv("GLYPHORA_HELP_VIEWER");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("IDP_Help(1): 0 IDP_OK"), std::string::npos) << r.out;

    const fs::path out = viewer.string() + ".out";
    for (int i = 0; i < 1000 && !fs::exists(out); ++i)
        usleep(10000);
    std::string page = ReadText(out.string());
    ASSERT_FALSE(page.empty()) << "the viewer was not started";
    page.pop_back(); // the line end
    EXPECT_EQ(fs::path(page).filename(), "using.htm");
    EXPECT_NE(ReadText(out.string() + ".page").find("<title>Using the Glyphora SVG plug-in</title>"),
              std::string::npos);
    // Nothing of it is left once the viewer has ended.
    const fs::path folder = fs::path(page).parent_path();
    for (int i = 0; i < 1000 && fs::exists(folder); ++i)
        usleep(10000);
    EXPECT_FALSE(fs::exists(folder)) << "the help's pages outlive their viewer";
}

} // namespace
