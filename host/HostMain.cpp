// glyphora-host: drives the decoder module from the command line through its exports only, the
// way an image viewer does, to inspect what it reports and save what it decodes.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "Convert.h"
#include "OpenFailure.h"
#include "PackedDib.h"
#include "PlugInModule.h"
#include "SafeWrite.h"

using namespace glyphora::host;

namespace {

constexpr int kExitOk = 0;
// For work that was tried and failed; a command line refused before the module is loaded ends with
// kExitUsage instead.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = cli::kExitUsage;

// What the host puts in the result record before a decode, to see which fields the module wrote.
constexpr std::uint64_t kUntouchedWord = 0x5555AAAA5555AAAAull;

const std::vector<cli::OptionInfo> kGlobalOptions = {
    {"module", 0, "PATH", "the module to load (default: glyphora.so beside this program)"},
    {"help", 'h', nullptr, "show this help (convert --help: convert's options)", '?'},
    {"version", 'v', nullptr, "show the program's version", 'V'},
};

// Every command but convert takes these after its name too.
const std::vector<cli::OptionInfo> kCommandOptions = kGlobalOptions;

// Takes the shared options from kGlobalOptions by index, so that table must be defined above this
// one, and an entry added or moved there must be followed here.
const std::vector<cli::OptionInfo> kDecodeOptions = {
    {"output", 'o', "OUT", "OUT.png or OUT.bmp; - writes PNG to standard output"},
    {"mode", 0, "N", "the decode mode (default 1)"},
    {"size", 0, "WxH", "the requested box of modes 0 and 3 (default 256x256)"},
    kGlobalOptions[0],
    kGlobalOptions[1],
    kGlobalOptions[2],
};

// The largest side the module draws; a request past it is no request.
constexpr std::int32_t kLargestSide = 16384;

// The option lists come from the same tables that ParseArguments hands to the parser, so a new
// option shows up here by itself; the commands are written by hand.
std::string Usage()
{
    return "usage: glyphora-host [OPTIONS] COMMAND [ARGS]\n" + cli::HelpText(kGlobalOptions) +
           "commands:\n"
           "  info FILE                     describe the module and the image in FILE (- reads\n"
           "                                standard input)\n"
           "  decode FILE -o OUT [OPTIONS]  decode the page (FILE - reads standard input)\n"
           "  convert FILES-OR-FOLDERS... -o OUTDIR [OPTIONS]\n"
           "                                convert many files in parallel (convert --help)\n"
           "  options (or dialog)           show the about-and-options dialog\n"
           "  help-topic N                  open help topic kind N (1 or 2)\n"
           "decode's options:\n" +
           cli::HelpText(kDecodeOptions) +
           "Options and their values may be written --size=WxH, --size WxH, -oOUT or -o OUT.\n";
}

using cli::UsageError;

// What the command line asked for. An empty modulePath stands for the default module, and an empty
// output means that no -o was given, which CheckCommandArguments refuses for decode.
struct Options
{
    std::string modulePath;
    std::string command;
    // The command's operands. For convert it is everything after the command's name, options
    // included and not yet parsed.
    std::vector<std::string> positional;
    std::string output;
    // The defaults of mode and size are also spelled out in the help texts of kDecodeOptions, so
    // change both together.
    std::int32_t mode = 1;
    std::int32_t requestWidth = 256;
    std::int32_t requestHeight = 256;
    bool help = false;
    bool version = false;
};

// True only if the whole text is one integer in range; a leading '+' or white space is refused.
// "12x" returns false but has already put 12 in value, so don't use value after a failure.
bool ParseInt(std::string_view text, std::int32_t& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// The options in front of the command, then the command's own; convert's are read by convert.
Options ParseArguments(const std::vector<std::string>& args)
{
    Options options;
    const cli::ParsedArguments global = cli::Parse(kGlobalOptions, args, true);
    // Shared by both passes, so a later value replaces an earlier one: with --module A info
    // --module B, B is loaded. The names tested here must match the long names in the option
    // tables.
    auto apply = [&](const cli::ParsedOption& o) {
        const std::string_view name = o.option->longName;
        if (name == "module")
            options.modulePath = o.value;
        else if (name == "help")
            options.help = true;
        else if (name == "version")
            options.version = true;
        else if (name == "output")
            options.output = o.value;
        else if (name == "mode")
            options.mode = cli::WholeNumber(o.value, std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max(), o.spelled);
        else if (name == "size") {
            const cli::Box box = cli::BoxSize(o.value, kLargestSide, o.spelled);
            options.requestWidth = box.width;
            options.requestHeight = box.height;
        }
    };
    for (const cli::ParsedOption& o : global.options)
        apply(o);
    // Help and version win over whatever command follows, which is then not looked at. This also
    // guarantees that operands[0] exists below.
    if (options.help || options.version || global.operands.empty())
        return options;
    options.command = global.operands[0];
    const std::vector<std::string> rest(global.operands.begin() + 1, global.operands.end());
    // Passed on as it stands: parsing it here would refuse or consume options that belong to
    // convert.
    if (options.command == "convert") {
        options.positional = rest;
        return options;
    }
    // An unknown command is parsed with the common options too; CheckCommandArguments refuses its
    // name afterwards.
    const cli::ParsedArguments own = cli::Parse(options.command == "decode" ? kDecodeOptions : kCommandOptions, rest);
    for (const cli::ParsedOption& o : own.options)
        apply(o);
    options.positional = own.operands;
    return options;
}

// Throws UsageError unless the command is known and has the right number of operands. RunInfo,
// RunDecode and RunHelpTopic read positional[0] without a test of their own, so this has to run
// before them.
void CheckCommandArguments(const Options& options)
{
    const std::string& c = options.command;
    const std::size_t n = options.positional.size();
    if (c.empty())
        throw UsageError{"no command given"};
    if (c == "info") {
        if (n != 1)
            throw UsageError{"info takes one FILE"};
    } else if (c == "decode") {
        if (n != 1)
            throw UsageError{"decode takes one FILE"};
        if (options.output.empty())
            throw UsageError{"decode needs -o OUT.png or -o OUT.bmp"};
    } else if (c == "dialog" || c == "options") {
        if (n != 0)
            throw UsageError{c + " takes no arguments"};
    } else if (c == "help-topic") {
        // Checks only that N is an integer; whether such a topic exists is left to the module,
        // whose result RunHelpTopic reports.
        std::int32_t kind = 0;
        if (n != 1 || !ParseInt(options.positional[0], kind))
            throw UsageError{"help-topic takes one integer N"};
    } else {
        throw UsageError{"unknown command " + cli::Printable(c)};
    }
}

enum class OutputKind { Bmp, Png };

// The name that stands for standard input (as FILE) or standard output (as OUT).
constexpr std::string_view kStandardStream = "-";

// The module refuses a document over 64 MiB; what stdin holds past that is not read.
constexpr std::size_t kLargestInput = 64u << 20;

// The name of an input or output as messages give it.
std::string Shown(const std::string& path)
{
    return path == kStandardStream ? "standard input" : cli::Printable(path);
}

// All of standard input, up to the module's document limit.
bool ReadStandardInput(std::vector<BYTE>& data, std::string& error)
{
    data.clear();
    std::vector<BYTE> chunk(1 << 16);
    for (;;) {
        // A pipe may deliver less than a full chunk, so a short count is not the end; only 0 is.
        const ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n == 0)
            return true;
        if (n < 0) {
            // A signal that arrives before any byte was read is no failure of the input, so the
            // read is repeated.
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        // Tested before the append, so data never grows past the limit; exactly 64 MiB still
        // passes. After a failure data may hold the part already read.
        if (data.size() + static_cast<std::size_t>(n) > kLargestInput) {
            error = "larger than the module's 64 MiB document limit";
            return false;
        }
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
    }
}

// Decides by what follows the last dot, in either case: "a.b.PNG" gives Png. With a dot only in a
// folder's name, as in "out.d/picture", the extension reads "d/picture" and the result is nullopt.
std::optional<OutputKind> OutputKindOf(const std::string& path)
{
    if (path == kStandardStream)
        return OutputKind::Png;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (ext == "bmp")
        return OutputKind::Bmp;
    if (ext == "png")
        return OutputKind::Png;
    return std::nullopt;
}

// Returns the exit status so that a caller can print and leave in one statement, return Fail(...).
int Fail(const std::string& message)
{
    std::cerr << "glyphora-host: " << message << '\n';
    return kExitFailed;
}

// A fixed-size character field, up to its first zero byte.
std::string FieldText(const char* field, std::size_t size)
{
    // strnlen stops at size, so a field filled to its last byte with no zero is still read within
    // its bounds.
    return cli::Printable(std::string_view(field, strnlen(field, size)));
}

// A null pointer prints without quotes, which keeps it apart from a string whose text is (null).
std::string PointerText(const char* text)
{
    if (!text)
        return "(null)";
    // Appended rather than "\"" + string: g++ 12 at -O3 takes the insert that concatenation
    // makes for an overlapping copy (a false -Wrestrict).
    std::string quoted(1, '"');
    quoted.append(cli::Printable(text)).push_back('"');
    return quoted;
}

// The tag's bytes in memory order, as text: 0x475653 reads "SVG".
std::string TagText(std::uint32_t tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first: for 0x475653 that is 0x53 'S', 0x56 'V' and 0x47 'G', and
        // the zero on top ends the text.
        const auto byte = static_cast<unsigned char>((tag >> (8 * i)) & 0xFF);
        if (byte == 0)
            break;
        // Printable ASCII goes out as it is; any other byte is written as an escape, for instance
        // \x01.
        if (byte >= 0x20 && byte < 0x7F) {
            text.push_back(static_cast<char>(byte));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

// Pads with zeros to at least the given digits: 0x475653 with 8 gives 0x00475653. A 64-bit value
// needs at most 16 digits, which with the prefix and the final zero fill 19 of the 24 characters.
std::string Hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

void PrintPlugInInfo(const IDP_PlugInInfo& info)
{
    std::cout << "plug-in:\n"
              << "  interface level: " << info.interfaceLevel << '\n'
              << "  description: \"" << FieldText(info.description, sizeof info.description)
              << "\"\n"
              << "  formats: " << info.formatCount << '\n';
    // A count without a table must not reach the loop, which would read through the null pointer.
    // A null table with a count of zero is fine, as the loop then does nothing.
    if (info.formatCount != 0 && info.formats == nullptr) {
        std::cout << "  format table: (null)\n";
        return;
    }
    for (std::uint32_t i = 0; i < info.formatCount; ++i) {
        const IDP_FormatInfo& f = info.formats[i];
        std::cout << "  format " << i << ":\n"
                  << "    tag: " << Hex(f.formatTag, 8) << " \"" << TagText(f.formatTag) << "\"\n"
                  << "    description: \"" << FieldText(f.description, sizeof f.description)
                  << "\"\n"
                  << "    short name: \"" << FieldText(f.shortName, sizeof f.shortName) << "\"\n"
                  << "    name: " << PointerText(f.name) << '\n'
                  << "    second short name: \"" << FieldText(f.shortName2, sizeof f.shortName2)
                  << "\"\n"
                  << "    flags: " << Hex(f.flags, 8) << '\n'
                  << "    MIME type: " << PointerText(f.mimeType) << '\n';
    }
}

// What OpenFile leaves to its caller: the open image, the record of the fetch callback and the
// size of the input, which RunInfo prints.
struct OpenedFile
{
    OpenedImage image;
    FetchLog fetch;
    std::size_t bytes = 0;
};

// Reads FILE and opens it through IDP_OpenImageW; 0 when open, else the exit code (the message is
// printed).
int OpenFile(const PlugInModule& module, const std::string& path, OpenedFile& opened)
{
    std::vector<BYTE> data;
    std::string error;
    if (!(path == kStandardStream ? ReadStandardInput(data, error) : ReadWholeFile(path, data, error)))
        return Fail("cannot read " + Shown(path) + ": " + error);
    opened.bytes = data.size();
    // Made before the open, because EngineReason is asked below why that open failed.
    const OpenDiagnostics diagnostics(module);
    const std::int32_t result = OpenFromMemory(module.Api(), Utf8ToUtf16(path), data, opened.fetch, opened.image);
    // An OK result without an image counts as a failure too. Only IDP_ERR_CANNOT_OPEN gets the
    // longer explanation, which is worked out from the data and the engine's reason.
    if (result != IDP_OK || !opened.image)
        return Fail("cannot open " + Shown(path) + ": IDP_OpenImageW returned " + DescribeResult(result) +
                    (result == IDP_ERR_CANNOT_OPEN
                         ? " (" + ExplainOpenFailure(data, diagnostics.EngineReason(), EngineTimeLimitSeconds()) + ")"
                         : ""));
    return 0;
}

// Calls the module's queries in turn and prints each result as it comes. A failure to get the
// plug-in information or to open the file ends the run at once; later failures wait until
// everything has been shown.
int RunInfo(const PlugInModule& module, const Options& options)
{
    const PlugInExports& api = module.Api();
    IDP_PlugInInfo* info = nullptr;
    const std::int32_t infoResult = api.GetPlugInInfo(&info);
    std::cout << "IDP_GetPlugInInfo: " << DescribeResult(infoResult) << '\n';
    // The pointer is tested as well as the result, since PrintPlugInInfo dereferences it.
    if (infoResult != IDP_OK || info == nullptr)
        return Fail("the module gave no plug-in information");
    PrintPlugInInfo(*info);

    const std::string& path = options.positional[0];
    OpenedFile opened;
    if (const int rc = OpenFile(module, path, opened))
        return rc;
    std::cout << "file: " << Shown(path) << " (" << opened.bytes << " bytes)\n"
              << "open: " << DescribeResult(IDP_OK) << ", fetch callback called "
              << opened.fetch.calls << " time(s)";
    // The byte count comes from the last callback, so it is printed only if there was one.
    if (opened.fetch.calls != 0)
        std::cout << ", " << opened.fetch.lastBytesNeeded << " bytes needed";
    std::cout << '\n';

    IDP_ImageInfo image{};
    const std::int32_t imageResult = api.GetImageInfo(opened.image.Get(), &image);
    std::cout << "IDP_GetImageInfo: " << DescribeResult(imageResult) << '\n';
    if (imageResult == IDP_OK)
        std::cout << "  reserved: " << image.reserved << '\n'
                  << "  format tag: " << Hex(image.formatTag, 8) << " \""
                  << TagText(image.formatTag) << "\"\n"
                  << "  size: " << image.width << " x " << image.height << '\n'
                  << "  bits per channel: " << image.bitsPerChannel << '\n'
                  << "  channels: " << image.channelCount << '\n'
                  << "  pages: " << image.pageCount << '\n';
    IDP_PageInfo page{};
    const std::int32_t pageResult = api.GetPageInfo(opened.image.Get(), 0, &page);
    std::cout << "IDP_GetPageInfo(0): " << DescribeResult(pageResult) << '\n';
    if (pageResult == IDP_OK)
        std::cout << "  reserved: " << page.reserved << '\n'
                  << "  size: " << page.width << " x " << page.height << '\n'
                  << "  bits per channel: " << page.bitsPerChannel << '\n'
                  << "  channels: " << page.channelCount << '\n';
    // Closed by hand, not left to the end of opened, so that the result of the close can be shown
    // and checked.
    const std::int32_t closeResult = opened.image.Close();
    std::cout << "IDP_CloseImage: " << DescribeResult(closeResult) << '\n';
    // Judged only now, so a failed query does not hide the results after it; the first failure in
    // call order gives the message.
    if (imageResult != IDP_OK)
        return Fail("IDP_GetImageInfo returned " + DescribeResult(imageResult));
    if (pageResult != IDP_OK)
        return Fail("IDP_GetPageInfo returned " + DescribeResult(pageResult));
    if (closeResult != IDP_OK)
        return Fail("IDP_CloseImage returned " + DescribeResult(closeResult));
    return kExitOk;
}

// Opens the file, decodes it into a bitmap block, checks the block's layout and writes it as PNG
// or BMP. The block is written only after ReadDibLayout has accepted it, since the report and the
// writers work from that layout.
int RunDecode(const PlugInModule& module, const Options& options)
{
    const PlugInExports& api = module.Api();
    const std::string& path = options.positional[0];
    // Run has already refused an output with no known kind, so *kind is used below without a test.
    // A new caller would have to make the same check first.
    const std::optional<OutputKind> kind = OutputKindOf(options.output);
    OpenedFile opened;
    if (const int rc = OpenFile(module, path, opened))
        return rc;

    IDP_DecodeParams params{};
    params.requestedWidth = options.requestWidth;
    params.requestedHeight = options.requestHeight;
    params.decodeMode = options.mode;
    IDP_DecodeResult result{};
    // Both words and the bitmap get known values before the call, so that what the module wrote
    // can be told from what it left alone.
    result.leading = kUntouchedWord;
    result.bitmap = nullptr;
    result.trailing = kUntouchedWord;
    const std::int32_t rc = api.PageDecode(opened.image.Get(), &params, &result);
    // Given to its owner before the first return below, so the failure paths need no release of
    // their own.
    OwnedBlock block(result.bitmap);
    // The image is closed as soon as the decode returns; from here on only the block is used.
    opened.image.Close();
    // Only a warning: the run goes on, and the result code and the bitmap decide whether it
    // succeeds.
    if (result.leading != kUntouchedWord)
        std::cerr << "glyphora-host: warning: the module wrote the leading word of the result\n";
    if (rc != IDP_OK)
        return Fail("IDP_PageDecode returned " + DescribeResult(rc));
    // The trailing word tells two failures apart: still holding the mark, the record was not
    // filled in; changed, the module got that far but had no block to give.
    if (!block)
        return Fail(result.trailing == kUntouchedWord
                        ? "decode produced no bitmap (the result record was left untouched)"
                        : "decode produced no bitmap (the module could not make the block)");

    DibLayout layout;
    std::string error;
    if (!ReadDibLayout(block.get(), layout, error))
        return Fail("decode produced an unusable bitmap: " + error);
    // With the picture on standard output, what is said about it goes to standard error.
    const bool toStdout = options.output == kStandardStream;
    std::ostream& report = toStdout ? std::cerr : std::cout;
    report << "decoded " << Shown(path) << ": " << layout.width << " x " << layout.Rows() << ", "
           << layout.bitCount << " bits per pixel, " << layout.totalBytes << " bytes\n";

    // Standard output is tested first, as "-" is not a file name to pass to the writers;
    // OutputKindOf gives Png for it, which matches the stream writer.
    const bool written = toStdout                      ? WritePngToStream(stdout, block.get(), layout, error)
                         : *kind == OutputKind::Bmp ? WriteBmp(options.output, block.get(), layout, error)
                                                    : WritePng(options.output, block.get(), layout, error);
    // Shown is of no use here, because it calls "-" standard input.
    const std::string shownOutput = toStdout ? "standard output" : cli::Printable(options.output);
    if (!written)
        return Fail("cannot write " + shownOutput + ": " + error);
    report << "wrote " << shownOutput << ": " << layout.width << " x " << layout.Rows();
    // The BMP size follows from the layout alone, so it can be given without looking at the file;
    // for a PNG no size is printed.
    if (*kind == OutputKind::Bmp)
        report << ", " << BmpFileSize(layout) << " bytes";
    report << '\n';
    return kExitOk;
}

int RunDialog(const PlugInExports& api)
{
    const std::int32_t rc = api.ShowPlugInDialog(nullptr);
    std::cout << "IDP_ShowPlugInDialog: " << DescribeResult(rc) << '\n';
    return rc == IDP_OK ? kExitOk : Fail("IDP_ShowPlugInDialog returned " + DescribeResult(rc));
}

int RunHelpTopic(const PlugInExports& api, const Options& options)
{
    std::int32_t kind = 0;
    // The result is not tested, because CheckCommandArguments has already parsed the same text
    // successfully.
    ParseInt(options.positional[0], kind);
    const std::int32_t rc = api.Help(nullptr, kind);
    std::cout << "IDP_Help(" << kind << "): " << DescribeResult(rc) << '\n';
    return rc == IDP_OK ? kExitOk : Fail("IDP_Help returned " + DescribeResult(rc));
}

// Settles everything that can be wrong with the command line first, then loads the module,
// initialises it and runs the one command. Bad usage is thus reported without the module being
// loaded.
int Run(int argc, char** argv)
{
    // A signal removes the file being written (and any private folder) before the program ends.
    EndOnSignalsRemovingScratch();
    // Declared outside the try block because the commands below it still need the options.
    Options options;
    try {
        options = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << Usage();
            return kExitOk;
        }
        if (options.version) {
            std::cout << cli::VersionLine("glyphora-host") << '\n';
            return kExitOk;
        }
        // Leaves before CheckCommandArguments, which does not know convert and would refuse it. As
        // the call is inside the try block, a UsageError that comes out of RunConvert is also
        // answered with the usage text.
        if (options.command == "convert")
            return RunConvert(options.positional,
                              options.modulePath.empty() ? DefaultModulePath() : options.modulePath);
        // Comes before the tests below, which read positional[0] and the output's name.
        CheckCommandArguments(options);
        if (options.command == "decode" && !OutputKindOf(options.output))
            throw UsageError{"output must end in .png or .bmp (or be - for standard output): " +
                             cli::Printable(options.output)};
        // A document typed at a terminal is a mistake, not a document.
        if ((options.command == "decode" || options.command == "info") && options.positional[0] == kStandardStream &&
            isatty(STDIN_FILENO))
            throw UsageError{"standard input is a terminal: redirect a document to it, or name a file"};
        // Binary on a terminal is noise at best and escape sequences at worst.
        if (options.command == "decode" && options.output == kStandardStream && isatty(STDOUT_FILENO))
            throw UsageError{"standard output is a terminal: redirect it, or name a file with -o"};
    } catch (const UsageError& e) {
        // After a mistake the usage goes to standard error with kExitUsage; asked for with --help,
        // it goes to standard output with kExitOk.
        std::cerr << "glyphora-host: " << e.what() << '\n' << Usage();
        return kExitUsage;
    }

    const std::string modulePath = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
    std::string error;
    const std::unique_ptr<PlugInModule> module = PlugInModule::Load(modulePath, error);
    if (!module)
        return Fail("cannot load module " + cli::Printable(modulePath) + ": " + cli::Printable(error));
    // A reference obtained from the module, which stays loaded through the local pointer until Run
    // returns.
    const PlugInExports& api = module->Api();

    IDP_InitParams init{};
    const std::int32_t initResult = api.Init(&init);
    // Printed before the result is tested, so info shows a failed IDP_Init as well.
    if (options.command == "info")
        std::cout << "module: " << cli::Printable(modulePath) << '\n'
                  << "IDP_Init: " << DescribeResult(initResult) << '\n';
    if (initResult != IDP_OK)
        return Fail("IDP_Init returned " + DescribeResult(initResult));

    if (options.command == "info")
        return RunInfo(*module, options);
    if (options.command == "decode")
        return RunDecode(*module, options);
    if (options.command == "dialog" || options.command == "options")
        return RunDialog(api);
    // Only help-topic is left: CheckCommandArguments has refused unknown names, and the other
    // commands have returned above.
    return RunHelpTopic(api, options);
}

} // namespace

// Turns an exception that Run lets through into a message and kExitFailed, so the program does not
// end in std::terminate. Both handlers fall through to the return at the end.
int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "glyphora-host: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "glyphora-host: unexpected failure\n";
    }
    return kExitFailed;
}
