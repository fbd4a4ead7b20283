// glyphora-conformance: decodes every document of resvg's test suite through the module's exports,
// the way an image viewer asks for a picture of a given size, and compares each with the suite's
// reference picture laid over the default (white) background. Prints the pass counts per category.
#include <fcntl.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Conformance.h"
#include "TestModule.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;
using namespace conformance;

namespace {

// Asking for help counts as success. The usage code also covers a suite folder without tests/ and
// fonts/ and a filter that matches no test.
constexpr int kExitOk = 0;
constexpr int kExitBelowMinimum = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3; // the run could not start
constexpr int kExitSkipped = 77; // no suite named: CTest reports the test as skipped

// Read when the command line leaves the suite empty; --suite takes precedence.
constexpr const char* kSuiteVariable = "GLYPHORA_CONFORMANCE_DIR";
// In the 0xRRGGBB form OverBackground takes, without an alpha byte.
constexpr std::uint32_t kWhite = 0xFFFFFF;

const char* const kUsage =
    "usage: glyphora-conformance [--suite DIR] [--filter SUBSTRING] [--list-failures]\n"
    "                            [--write-diffs DIR] [--min-pass N] [--jobs N]\n"
    "                            [--reduce-from-box] [--engine-log FILE]\n"
    "  --suite DIR        the suite folder (holding tests/ and fonts/); else $GLYPHORA_CONFORMANCE_DIR\n"
    "  --filter SUBSTRING only the tests whose path under tests/ contains SUBSTRING\n"
    "  --list-failures    print each failing test with its share of differing pixels\n"
    "  --write-diffs DIR  for each failing test, DIR/<path>.png: reference | decoded | differences\n"
    "  --min-pass N       exit with 1 when fewer than N tests (outside-file ones not counted) pass\n"
    "  --jobs N           decodes at once (default: the number of processors)\n"
    "  --reduce-from-box  decode by the 4000 x 2000 box rule (mode 1) and reduce the picture to the\n"
    "                     reference's size here, instead of asking for that size (mode 0), which\n"
    "                     never enlarges and so cannot reach it for most of the suite\n"
    "  --engine-log FILE  what the engine's processes print goes to FILE instead of stderr\n"
    "Exits with 77 when no suite is named.\n";

// The defaults stand for options that were not given: an empty suite makes the run skip, an empty
// filter matches each test, an empty diffFolder writes no sheets and an empty engineLog leaves
// stderr alone.
struct Options
{
    std::string suite;
    std::string filter;
    bool listFailures = false;
    std::string diffFolder;
    // Optional, so that no minimum at all is told apart from --min-pass 0.
    std::optional<long> minPass;
    // 0 means not given, and RunAll then goes by the number of processors. A given --jobs 0 is
    // raised to 1, so it does not fall into that case.
    unsigned jobs = 0;
    bool reduceFromBox = false;
    std::string engineLog;
};

// An empty message means that help was asked for: Run then prints the usage to stdout and exits
// with 0 instead of reporting an error.
struct UsageError
{
    std::string message;
};

long ParseCount(std::string_view text, const char* option)
{
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a number: "12x" stops before the end, an empty text and one too large
    // set ec, and "-1" parses but is refused for its sign. from_chars takes no leading '+', so
    // "+5" is refused as well.
    if (ec != std::errc() || ptr != end || text.empty() || value < 0)
        throw UsageError{std::string(option) + " needs a non-negative integer"};
    return value;
}

Options ParseArguments(int argc, char** argv)
{
    Options options;
    // The views point into argv, which lasts as long as the program.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Moves i on to the value, so the loop below does not read it as an option of its own. The
    // value is taken as it stands, even when it begins with dashes.
    auto valueOf = [&](std::size_t& i) -> std::string {
        if (i + 1 >= args.size())
            throw UsageError{std::string(args[i]) + " needs a value"};
        return std::string(args[++i]);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help")
            throw UsageError{};
        if (arg == "--suite")
            options.suite = valueOf(i);
        else if (arg == "--filter")
            options.filter = valueOf(i);
        else if (arg == "--list-failures")
            options.listFailures = true;
        else if (arg == "--write-diffs")
            options.diffFolder = valueOf(i);
        else if (arg == "--min-pass")
            options.minPass = ParseCount(valueOf(i), "--min-pass");
        else if (arg == "--reduce-from-box")
            options.reduceFromBox = true;
        else if (arg == "--engine-log")
            options.engineLog = valueOf(i);
        else if (arg == "--jobs")
            options.jobs = static_cast<unsigned>(std::max(1L, ParseCount(valueOf(i), "--jobs")));
        else
            throw UsageError{"unknown argument " + std::string(arg)};
    }
    // The environment is consulted after all arguments are read. If it names no suite either, the
    // field stays empty and Run exits with the skip code.
    if (options.suite.empty())
        if (const char* fromEnvironment = std::getenv(kSuiteVariable))
            options.suite = fromEnvironment;
    return options;
}

// --- The run's surroundings ------------------------------------------------------------------

// Where this program's own messages go: stderr, or what stderr was before the engine's output
// was sent to a log.
FILE* g_messages = stderr;

// Goes through g_messages and not stderr, which may by now lead to the engine's log. The flush is
// needed because a stream made by fdopen may be buffered, unlike stderr.
void Complain(const std::string& message)
{
    std::fprintf(g_messages, "glyphora-conformance: %s\n", message.c_str());
    std::fflush(g_messages);
}

// The engine's processes inherit stderr when they start, so it is pointed at the log before the
// module is loaded and this program keeps a copy of the original for itself.
bool SendEngineOutputTo(const std::string& path, std::string& error)
{
    // The log's own descriptor is closed on exec; the engine's processes get the log through
    // descriptor 2, since the copy dup2 makes does not carry the close-on-exec flag.
    const platform::UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!log.Valid()) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Asks for a descriptor of 3 or above, so the copy does not land on a standard stream that
    // happens to be closed. Close-on-exec keeps the original stderr out of the engine's processes.
    platform::UniqueFd own(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    FILE* messages = own.Valid() ? ::fdopen(own.Get(), "w") : nullptr;
    if (messages != nullptr)
        own.Release(); // the stream's now
    // stderr is replaced last, once the copy has its stream. If either step fails, g_messages
    // still points to stderr and the caller can report the error there.
    if (messages == nullptr || ::dup2(log.Get(), STDERR_FILENO) < 0) {
        error = std::string("cannot redirect stderr: ") + std::strerror(errno);
        if (messages != nullptr)
            std::fclose(messages);
        return false;
    }
    // Changed before RunAll starts its threads, so they can read the pointer without a lock.
    g_messages = messages;
    return true;
}

// A folder of this run for the font set-up; removed at exit.
std::string MakeScratchFolder()
{
    // mkdtemp writes the name it chose over the six X's, so it needs a string it may modify. It
    // also creates the folder, which leaves no gap in which another run could take the same name.
    std::string pattern = (fs::temp_directory_path() / "glyphora-conformance-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    // Static because the exit handler can capture nothing and runs after this function has
    // returned. The string is constructed before the handler is registered, so it is destroyed
    // after the handler has run.
    static std::string folder;
    folder = pattern;
    std::atexit([] {
        // The error code form does not throw: a folder that cannot be removed must not turn a
        // finished run into a crash at exit.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    return folder;
}

// The engine must see the suite's fonts and no others; its processes take the environment from
// the first open, so this comes before the module is loaded.
bool UseSuiteFonts(const fs::path& suite, std::string& error)
{
    const std::string scratch = MakeScratchFolder();
    if (scratch.empty()) {
        error = "cannot make a scratch folder";
        return false;
    }
    const fs::path configFile = fs::path(scratch) / "fonts.conf";
    std::ofstream out(configFile);
    // The font folder is written as an absolute path, so it means the same folder whatever the
    // working directory of the process that reads the file. The cache lies in the scratch folder
    // and goes away with it.
    out << FontConfigText(fs::absolute(suite / "fonts").lexically_normal().string(),
                          (fs::path(scratch) / "font-cache").string());
    // Writes to the stream are buffered, so a full disk may show only at the flush. It also puts
    // the text on file before anything is told to read it.
    if (!out.flush()) {
        error = "cannot write " + configFile.string();
        return false;
    }
    // The last argument replaces a value the caller's environment may already have. These changes
    // come before the worker threads exist, as setenv must not run while another thread reads the
    // environment.
    setenv("FONTCONFIG_FILE", configFile.c_str(), 1);
    // Either would bring the machine's own configuration or folders back in.
    unsetenv("FONTCONFIG_PATH");
    unsetenv("FONTCONFIG_SYSROOT");
    setenv("GLYPHORA_NO_DISPLAY", "1", 1);
    return true;
}

// --- Pictures --------------------------------------------------------------------------------

bool ReadReference(const fs::path& path, Picture& picture, std::string& error)
{
    // Reads in libpng's two steps: the first call takes in the header and fills the size, the
    // second decodes. The picture is filled only after both have succeeded, so on failure it stays
    // as the caller passed it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = image.message;
        return false;
    }
    // Has libpng convert whatever the file holds to 8-bit RGBA with straight alpha, the form
    // OverBackground expects. It has to be set before PNG_IMAGE_SIZE, which works out the buffer
    // from the format.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    picture.width = static_cast<std::int32_t>(image.width);
    picture.height = static_cast<std::int32_t>(image.height);
    picture.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const png_byte* p = rgba.data() + 4 * i;
        // Both sides of the comparison are opaque: the reference is laid over white here, and
        // TakeDib sets full alpha on the decoded pixels.
        picture.pixels[i] = OverBackground(p[0], p[1], p[2], p[3], kWhite);
    }
    return true;
}

// Writes three bytes a pixel and drops the alpha, so it suits opaque pictures such as the sheets
// from DiffPanels.
bool WritePicture(const fs::path& path, const Picture& picture)
{
    std::vector<png_byte> rgb(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const std::uint32_t p = picture.pixels[i];
        rgb[3 * i] = static_cast<png_byte>(p >> 16);
        rgb[3 * i + 1] = static_cast<png_byte>(p >> 8);
        rgb[3 * i + 2] = static_cast<png_byte>(p);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows follow each other without padding, as they do
    // in rgb.
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// Reference, decoded and the differing pixels (red over a faint reference) side by side.
Picture DiffPanels(const Picture& expected, const Picture& actual)
{
    // The third panel compares pixel by pixel and so exists only for equal sizes. Two 200 x 100
    // pictures give a 600 x 100 sheet; a 200 x 100 reference with a 100 x 50 decode gives 300 x
    // 100, with the part below the smaller one left grey.
    const bool sameSize = expected.width == actual.width && expected.height == actual.height;
    Picture sheet;
    sheet.width = expected.width + actual.width + (sameSize ? expected.width : 0);
    sheet.height = std::max(expected.height, actual.height);
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height), 0xFF808080u);
    // Does not check its bounds: the sheet is as wide as its panels together and as high as the
    // taller picture.
    auto put = [&](std::int32_t x, std::int32_t y, std::uint32_t p) {
        sheet.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(sheet.width) + static_cast<std::size_t>(x)] = p;
    };
    for (std::int32_t y = 0; y < expected.height; ++y)
        for (std::int32_t x = 0; x < expected.width; ++x)
            put(x, y, expected.At(x, y));
    for (std::int32_t y = 0; y < actual.height; ++y)
        for (std::int32_t x = 0; x < actual.width; ++x)
            put(expected.width + x, y, actual.At(x, y));
    if (sameSize)
        for (std::int32_t y = 0; y < expected.height; ++y)
            for (std::int32_t x = 0; x < expected.width; ++x) {
                const std::uint32_t e = expected.At(x, y);
                // Squeezes each channel into the range 0xBF to 0xFE: black becomes 0xBF, white
                // 0x3F + 0xBF = 0xFE. The sum stays below 0x100, so no channel carries into the
                // next.
                const std::uint32_t faint = 0xFF000000u | (((e >> 2) & 0x3F3F3Fu) + 0xBFBFBFu);
                put(expected.width + actual.width + x, y, PixelsDiffer(e, actual.At(x, y)) ? 0xFFFF0000u : faint);
            }
    return sheet;
}

// --- Decoding through the exports ------------------------------------------------------------

// The whole file is in memory: every request for more bytes is already met.
std::int32_t AllBytesAvailable(void*, std::uint32_t bytesNeeded, std::uint32_t* bytesAvailable)
{
    // Repeats the count asked for as the count available; the pointer may be null.
    if (bytesAvailable)
        *bytesAvailable = bytesNeeded;
    return 0;
}

// The first three are verdicts on a decoded picture. The last three come from RunOne returning
// early, and Tally counts them together as failed.
enum class Outcome { Pass, PixelsDiffer, SizeMismatch, OpenFailed, NoPicture, NoReference };

// Filled by one worker thread and read after all of them have been joined, so it needs no lock.
struct Result
{
    std::string path; // under tests/
    std::string category;
    std::string outside; // the outside reference, if the document has one
    Outcome outcome = Outcome::NoReference;
    Comparison comparison;
    std::int32_t status = 0; // of the export that failed
    // The actual size stays 0 x 0 until a picture has been decoded.
    std::int32_t expectedWidth = 0, expectedHeight = 0, actualWidth = 0, actualHeight = 0;
    // With NoReference, why the reference could not be read. With another outcome, that the sheet
    // of differences could not be written, which PrintReport passes on as a message of its own.
    std::string detail;
};

// The decoded packed bottom-up 24-bit DIB as an opaque picture; the block is freed here.
std::optional<Picture> TakeDib(void* block)
{
    if (block == nullptr)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(block);
    // The offsets are those of a BITMAPINFOHEADER: width at 4, height at 8, bits a pixel at 14,
    // compression at 16.
    const auto width = FieldAt<std::int32_t>(bytes, 4);
    const auto height = FieldAt<std::int32_t>(bytes, 8);
    const auto bitCount = FieldAt<std::uint16_t>(bytes, 14);
    const auto compression = FieldAt<std::uint32_t>(bytes, 16);
    std::optional<Picture> picture;
    // A positive height means the rows are stored bottom up; a negative one, which would mean top
    // down, is refused. Compression 0 is plain RGB. A refused block is still freed below, and the
    // caller gets no picture.
    if (width > 0 && height > 0 && bitCount == 24 && compression == 0) {
        picture.emplace();
        picture->width = width;
        picture->height = height;
        picture->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // Rows of a DIB are padded to a multiple of four bytes. At width 5 the 120 bits make (120
        // + 31) / 32 * 4 = 16 bytes, one more than the 15 of the pixels.
        const std::size_t stride = ((static_cast<std::size_t>(width) * 24 + 31) / 32) * 4;
        for (std::int32_t y = 0; y < height; ++y) {
            // The pixels start after the 40-byte header, as a 24-bit DIB here has no palette. Row
            // 0 of the picture is the last one stored, hence height - 1 - y.
            const unsigned char* row = bytes + 40 + static_cast<std::size_t>(height - 1 - y) * stride;
            for (std::int32_t x = 0; x < width; ++x) {
                // The bytes of a pixel are stored blue, green, red.
                const unsigned char* p = row + 3 * static_cast<std::size_t>(x);
                picture->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    0xFF000000u | (unsigned{p[2]} << 16) | (unsigned{p[1]} << 8) | p[0];
            }
        }
    }
    std::free(block); // a fixed global block is a plain malloc block
    return picture;
}

// The picture has the reference's proportions, to a pixel at the reference's size.
bool SameProportions(const Picture& decoded, const Picture& reference)
{
    // The height the picture would have if scaled to the reference's width. 100 x 50 against a
    // reference 200 wide gives 50 * 200 / 100 = 100, so reference heights from 99 to 101 are
    // accepted. The decoded width must not be 0; RunOne checks that first.
    const double heightAtReferenceWidth =
        static_cast<double>(decoded.height) * reference.width / static_cast<double>(decoded.width);
    return std::abs(heightAtReferenceWidth - reference.height) <= 1.0;
}

// The box picture has the reference's proportions (to a pixel at the reference's size) and is
// no smaller; otherwise it stays as decoded and counts as a size mismatch.
bool CanReduceTo(const Picture& decoded, const Picture& reference)
{
    // ReduceTo averages and cannot enlarge, so a picture smaller than the reference in either
    // direction is turned away here.
    if (decoded.width < reference.width || decoded.height < reference.height)
        return false;
    // A 4000 x 2000 picture against a 200 x 100 reference gives 2000 * 200 / 4000 = 100, an exact
    // fit. The product is formed in double, so large sides do not overflow.
    const double heightAtReferenceWidth =
        static_cast<double>(decoded.height) * reference.width / static_cast<double>(decoded.width);
    return std::abs(heightAtReferenceWidth - reference.height) <= 1.0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens the document's bytes and asks for a picture of the reference's size by the request rule
// (decode mode 0), as a viewer asks for a thumbnail.
Result RunOne(const TestModule& module, const fs::path& testsFolder, const std::string& relative,
              const Options& options)
{
    // Runs on several threads at once: everything it changes is local, and the module and options
    // are shared but not modified here.
    Result result;
    result.path = relative;
    result.category = CategoryOf(relative);
    const fs::path svgPath = testsFolder / relative;
    const std::vector<unsigned char> svg = ReadBytes(svgPath);
    result.outside = ExternalReference(std::string_view(reinterpret_cast<const char*>(svg.data()), svg.size()));

    Picture expected;
    // The reference lies beside the document under the same name with .png. It is read before
    // decoding because its size is the size asked for.
    fs::path pngPath = svgPath;
    pngPath.replace_extension(".png");
    if (!ReadReference(pngPath, expected, result.detail)) {
        result.outcome = Outcome::NoReference;
        return result;
    }
    result.expectedWidth = expected.width;
    result.expectedHeight = expected.height;

    // The suite draws each document at its own size scaled to the reference's. The request rule
    // never enlarges, nor scales a size that comes from a viewBox alone, so a document of another
    // size than its reference (in the same proportions) is given the reference's size, as a web
    // page gives an SVG image the size it shows it at, and then decoded at that size.
    std::vector<unsigned char> document = svg;
    std::optional<Picture> actual;
    // The second attempt happens only after the first has rewritten the document. It cannot ask
    // for another, since resize requires attempt 0. Each attempt that does not continue either
    // returns or sets actual, so a picture is there after the loop.
    for (int attempt = 0; attempt < 2 && !actual; ++attempt) {
        // An empty vector may give a null data(), so an empty document is passed as a valid
        // pointer with a size of 0.
        static const BYTE kNoBytes[1] = {0};
        // Must live as long as the image is open, because open.fileName points into it. Both end
        // within the same pass of the loop.
        const std::u16string fileName = svgPath.u16string();
        IDP_OpenParams open{};
        open.fileName = fileName.c_str();
        open.data = document.empty() ? kNoBytes : document.data();
        open.dataSize = static_cast<std::uint32_t>(document.size());
        open.fetch = &AllBytesAvailable;
        DecodeImg* image = nullptr;
        result.status = module.OpenImageW(&open, &image);
        if (result.status != IDP_OK || image == nullptr) {
            result.outcome = Outcome::OpenFailed;
            return result;
        }
        IDP_ImageInfo info{};
        // Applies in mode 0 only, as the box rule brings the picture to size afterwards. If the
        // module gives no size, or the proportions do not match, the document is decoded as
        // written. A 100 x 100 document with a 200 x 200 reference is given the new size; one that
        // already is 200 x 200 is not.
        const bool resize = !options.reduceFromBox && attempt == 0 && module.GetImageInfo(image, &info) == IDP_OK &&
                            info.width > 0 && info.height > 0 &&
                            (info.width != expected.width || info.height != expected.height) &&
                            SameProportions(Picture{static_cast<std::int32_t>(info.width),
                                                    static_cast<std::int32_t>(info.height), {}},
                                            expected);
        if (resize) {
            const std::string sized =
                WithRootSize(std::string_view(reinterpret_cast<const char*>(svg.data()), svg.size()), expected.width,
                             expected.height);
            // An empty result means the root's start tag could not be found or rewritten. The
            // image already open is then decoded as it is.
            if (!sized.empty()) {
                // Closed before document is refilled, since the image was opened on that buffer's
                // bytes.
                module.CloseImage(image);
                document.assign(sized.begin(), sized.end());
                continue;
            }
        }
        IDP_DecodeParams request{};
        request.requestedWidth = expected.width;
        request.requestedHeight = expected.height;
        request.decodeMode = options.reduceFromBox ? 1 : 0;
        IDP_DecodeResult decoded{};
        result.status = module.PageDecode(image, &request, &decoded);
        module.CloseImage(image);
        // Comes before the status check so that a bitmap handed out along with an error is freed
        // too.
        actual = TakeDib(decoded.bitmap);
        // A successful status with a bitmap that TakeDib refuses also ends here, which is why
        // Describe names both the status and the missing 24-bit picture.
        if (result.status != IDP_OK || !actual) {
            result.outcome = Outcome::NoPicture;
            return result;
        }
    }
    // Noted before any reduction, so a size mismatch is reported with the size the module really
    // gave.
    result.actualWidth = actual->width;
    result.actualHeight = actual->height;
    if (options.reduceFromBox && CanReduceTo(*actual, expected))
        actual = ReduceTo(*actual, expected.width, expected.height);
    result.comparison = Compare(expected, *actual);
    // The sizes are looked at first: with unequal sizes the differing count is 0, which would read
    // as a perfect match.
    result.outcome = !result.comparison.sameSize   ? Outcome::SizeMismatch
                     : result.comparison.Passes() ? Outcome::Pass
                                                  : Outcome::PixelsDiffer;
    // The sheet goes to the test's own relative path, so threads do not write to each other's
    // files. Failing to write it is noted in detail and leaves the outcome unchanged.
    if (result.outcome != Outcome::Pass && !options.diffFolder.empty()) {
        fs::path out = fs::path(options.diffFolder) / relative;
        out.replace_extension(".png");
        std::error_code ignored;
        // The error is ignored because WritePicture fails in its turn if the folder is missing,
        // and that is reported.
        fs::create_directories(out.parent_path(), ignored);
        if (!WritePicture(out, DiffPanels(expected, *actual)))
            result.detail = "cannot write " + out.string();
    }
    return result;
}

std::vector<std::string> FindTests(const fs::path& testsFolder, const std::string& filter)
{
    std::vector<std::string> tests;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(testsFolder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".svg")
            continue;
        // Generic form has forward slashes, which CategoryOf splits on and the filter is matched
        // against.
        std::string relative = entry.path().lexically_relative(testsFolder).generic_string();
        // An empty filter is found at position 0 of any path, so it keeps all tests.
        if (relative.find(filter) != std::string::npos)
            tests.push_back(std::move(relative));
    }
    // Directory iteration has no fixed order; sorting makes the list, and with it the report, the
    // same from run to run.
    std::sort(tests.begin(), tests.end());
    return tests;
}

std::vector<Result> RunAll(const TestModule& module, const fs::path& testsFolder,
                           const std::vector<std::string>& tests, const Options& options)
{
    // Given its full size before the threads start, so that no thread makes it grow. Each index is
    // handed out once, so no two threads touch the same element, and the results keep the order of
    // the tests.
    std::vector<Result> results(tests.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    // The progress line overwrites itself with carriage returns, which would be clutter in a file
    // or pipe, so it is shown on a terminal only.
    const bool showProgress = isatty(fileno(g_messages)) != 0;
    auto work = [&] {
        // Each thread fetches its next index as soon as it is free, so slow documents do not hold
        // up a fixed share of the work. At the end next runs past the size by one for each thread,
        // which the bound check absorbs.
        for (std::size_t i = next++; i < tests.size(); i = next++) {
            results[i] = RunOne(module, testsFolder, tests[i], options);
            // Kept in a local, because done may have moved on by the time of the test. Thus
            // exactly one thread sees the final count and prints it.
            const std::size_t finished = ++done;
            if (showProgress && (finished % 20 == 0 || finished == tests.size()))
                std::fprintf(g_messages, "\r%zu / %zu", finished, tests.size());
        }
    };
    // hardware_concurrency may return 0 when the number is not known; at least one thread is
    // needed for the work to be done.
    const unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<std::size_t>(jobs, tests.size()); ++t)
        threads.emplace_back(work);
    // The threads hold references to this function's locals, so all must have ended before it
    // returns.
    for (std::thread& thread : threads)
        thread.join();
    if (showProgress)
        std::fprintf(g_messages, "\n");
    return results;
}

// --- Report ----------------------------------------------------------------------------------

struct Tally
{
    // total is the sum of the other four.
    std::size_t total = 0, passed = 0, differ = 0, sizeMismatch = 0, failed = 0;

    void Add(Outcome outcome)
    {
        ++total;
        switch (outcome) {
        case Outcome::Pass: ++passed; break;
        case Outcome::PixelsDiffer: ++differ; break;
        case Outcome::SizeMismatch: ++sizeMismatch; break;
        // OpenFailed, NoPicture and NoReference, the "error" column of the report. A new outcome
        // falls in here too unless it gets a case.
        default: ++failed; break;
        }
    }
};

std::string Row(const std::string& name, const Tally& t)
{
    char line[160];
    // The check on total avoids 0 / 0 for a row without tests, such as the outside files when
    // there are none.
    const double percent = t.total == 0 ? 0.0 : 100.0 * static_cast<double>(t.passed) / static_cast<double>(t.total);
    std::snprintf(line, sizeof line, "%-22s %6zu / %-6zu %6.1f %%   %6zu %6zu %6zu\n", name.c_str(), t.passed, t.total,
                  percent, t.differ, t.sizeMismatch, t.failed);
    return line;
}

std::string Header()
{
    char line[160];
    // The widths match those in Row: "%6zu / %-6zu" takes 15 characters and "%6.1f %%" takes 8.
    // Change both formats together or the columns drift apart.
    std::snprintf(line, sizeof line, "%-22s %15s %8s   %6s %6s %6s\n", "category", "passed / total", "", "differ",
                  "size", "error");
    return line;
}

std::string Describe(const Result& r)
{
    // snprintf cuts a longer text to fit, which may shorten a long libpng message. Each outcome
    // needs a case below, as the buffer holds nothing before the switch.
    char text[200];
    switch (r.outcome) {
    case Outcome::Pass:
    case Outcome::PixelsDiffer:
        // 50 differing pixels of 10000 read as 0.50 %, which is still a pass.
        std::snprintf(text, sizeof text, "%.2f %% of pixels differ", 100.0 * r.comparison.DifferingShare());
        break;
    case Outcome::SizeMismatch:
        std::snprintf(text, sizeof text, "size mismatch: decoded %d x %d, reference %d x %d", r.actualWidth,
                      r.actualHeight, r.expectedWidth, r.expectedHeight);
        break;
    case Outcome::OpenFailed:
        std::snprintf(text, sizeof text, "IDP_OpenImageW returned %d", r.status);
        break;
    case Outcome::NoPicture:
        std::snprintf(text, sizeof text, "IDP_PageDecode returned %d and no 24-bit picture", r.status);
        break;
    case Outcome::NoReference:
        std::snprintf(text, sizeof text, "reference unreadable: %s", r.detail.c_str());
        break;
    }
    return text;
}

void PrintReport(const std::vector<Result>& results, const Options& options)
{
    // An ordered map, so the categories are printed in sorted order.
    std::map<std::string, Tally> byCategory;
    Tally inside, outside;
    for (const Result& r : results) {
        // Tests that refer to outside files are tallied apart and stay out of both the category
        // rows and the "total" row; "all" adds the two tallies up.
        if (r.outside.empty()) {
            byCategory[r.category].Add(r.outcome);
            inside.Add(r.outcome);
        } else {
            outside.Add(r.outcome);
        }
    }
    std::cout << (options.reduceFromBox ? "Decoded by the box rule (mode 1), reduced to each reference's size.\n"
                                        : "Decoded by the request rule (mode 0) at each reference's size.\n")
              << Header();
    for (const auto& [category, tally] : byCategory)
        std::cout << Row(category, tally);
    std::cout << Row("total", inside) << '\n' << Row("outside files (apart)", outside);
    Tally all = inside;
    all.total += outside.total;
    all.passed += outside.passed;
    all.differ += outside.differ;
    all.sizeMismatch += outside.sizeMismatch;
    all.failed += outside.failed;
    std::cout << Row("all", all);
    std::cout << "A test passes when at most " << kAllowedDifferingShare * 100 << " % of its pixels differ by more than "
              << kChannelTolerance << "/255 in a channel.\n"
              << "differ: failed on pixels; size: decoded at another size than the reference's; error: no picture.\n";

    // Failures with outside references are listed as well, marked with the reference, though they
    // are not part of the total.
    if (options.listFailures) {
        std::cout << "\nfailures:\n";
        for (const Result& r : results)
            if (r.outcome != Outcome::Pass)
                std::cout << "  " << r.path << ": " << Describe(r)
                          << (r.outside.empty() ? "" : " [outside file " + r.outside + "]") << '\n';
    }
    // What is left in detail here are sheets that could not be written. Unreadable references are
    // left out, as their reason is shown by Describe.
    for (const Result& r : results)
        if (!r.detail.empty() && r.outcome != Outcome::NoReference)
            Complain(r.path + ": " + r.detail);
}

// Goes from the cheap checks to the costly steps: arguments, folders and test list first, then the
// fonts and the log, then the module. The last two must keep that order, because the engine takes
// over the environment and stderr as they are when it starts.
int Run(int argc, char** argv)
{
    Options options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        if (e.message.empty()) {
            std::cout << kUsage;
            return kExitOk;
        }
        std::cerr << "glyphora-conformance: " << e.message << '\n' << kUsage;
        return kExitUsage;
    }
    if (options.suite.empty()) {
        std::cout << "glyphora-conformance: no suite named (--suite DIR or " << kSuiteVariable << "); skipped\n";
        return kExitSkipped;
    }
    const fs::path suite = options.suite;
    const fs::path testsFolder = suite / "tests";
    // With an error code, is_directory answers false for a path it cannot examine instead of
    // throwing, so a wrong folder ends in the message below.
    std::error_code error;
    if (!fs::is_directory(testsFolder, error) || !fs::is_directory(suite / "fonts", error)) {
        std::cerr << "glyphora-conformance: " << suite.string() << " holds no tests/ and fonts/ folders\n";
        return kExitUsage;
    }
    const std::vector<std::string> tests = FindTests(testsFolder, options.filter);
    if (tests.empty()) {
        std::cerr << "glyphora-conformance: no test matches \"" << options.filter << "\"\n";
        return kExitUsage;
    }

    std::string why;
    if (!UseSuiteFonts(suite, why)) {
        Complain(why);
        return kExitFailed;
    }
    if (!options.engineLog.empty() && !SendEngineOutputTo(options.engineLog, why)) {
        Complain(why);
        return kExitFailed;
    }
    const TestModule module;
    if (!module.Loaded() || !module.Init || !module.OpenImageW || !module.PageDecode || !module.CloseImage) {
        Complain(std::string("cannot load ") + TestModule::Path() + ": " + module.Error());
        return kExitFailed;
    }
    IDP_InitParams init{};
    if (const std::int32_t rc = module.Init(&init); rc != IDP_OK) {
        Complain("IDP_Init returned " + std::to_string(rc));
        return kExitFailed;
    }

    // The steady clock is not moved by changes to the system time. The span covers the decoding
    // and comparing, not the loading of the module or the report.
    const auto started = std::chrono::steady_clock::now();
    const std::vector<Result> results = RunAll(module, testsFolder, tests, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PrintReport(results, options);
    std::printf("%zu tests in %.1f s\n", results.size(), seconds);

    if (options.minPass) {
        // Counts the same tests as the passed figure of the "total" row, so the minimum can be
        // read off a report. Reaching exactly the minimum is enough.
        const auto passed = static_cast<long>(std::count_if(results.begin(), results.end(), [](const Result& r) {
            return r.outside.empty() && r.outcome == Outcome::Pass;
        }));
        // Checked after the report has been printed, so a run below the minimum still shows its
        // figures.
        if (passed < *options.minPass) {
            std::cout << "fewer than " << *options.minPass << " tests passed (" << passed << ")\n";
            return kExitBelowMinimum;
        }
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // Catches what Run lets through, such as a filesystem error while the tests are listed, and
    // ends with the code for a failed run. UsageError does not derive from std::exception and is
    // dealt with inside Run.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        Complain(e.what());
    }
    return kExitFailed;
}
