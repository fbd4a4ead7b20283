// glyphora-thumbnailer -s SIZE INPUT OUTPUT: the desktop's thumbnailer for SVG files (file
// managers run it through a .thumbnailer file). It is a host of the module like any viewer, and
// writes a PNG whose longer side is SIZE (smaller when the module draws the picture no larger),
// keeping the picture's transparency. Exit 0 only when the PNG was written; otherwise one line on
// stderr and no output file (2 for a mistake on the command line, 1 for any other failure).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "PageRenderer.h"
#include "SafeWrite.h"

using namespace glyphora::host;

namespace {

// A thumbnail is not worth the plug-in's full 10 s per parse and per draw.
constexpr const char* kDefaultTimeLimitMs = "4000";
// GNOME's largest thumbnail size; a larger one is no thumbnail.
constexpr int kLargestSize = 1024;

const std::vector<cli::OptionInfo> kOptions = {
    {"size", 's', "SIZE", "the thumbnail's longer side in pixels (1 to 1024)"},
    {"help", 'h', nullptr, "show this help", '?'},
    {"version", 'v', nullptr, "show the program's version", 'V'},
};

std::string Usage()
{
    return "usage: glyphora-thumbnailer -s SIZE INPUT OUTPUT.png\n"
           "  INPUT is a path or a file:// URI\n" +
           cli::HelpText(kOptions);
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "glyphora-thumbnailer: %s\n", message.c_str());
    return 1;
}

int UsageFailure(const std::string& message)
{
    std::fprintf(stderr, "glyphora-thumbnailer: %s\n%s", message.c_str(), Usage().c_str());
    return cli::kExitUsage;
}

// A local path from a path or a file:// URI ("file:///a%20b.svg", "file://localhost/...").
bool PathFromArgument(std::string_view arg, std::string& path)
{
    constexpr std::string_view kScheme = "file://";
    if (arg.substr(0, kScheme.size()) != kScheme) {
        if (arg.find("://") != std::string_view::npos)
            return false;
        path = arg;
        return true;
    }
    std::string_view rest = arg.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return false;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return false;
    rest = rest.substr(slash);
    path.clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            unsigned value = 0;
            const auto [p, ec] = std::from_chars(rest.data() + i + 1, rest.data() + i + 3, value, 16);
            if (ec != std::errc() || p != rest.data() + i + 3)
                return false;
            path.push_back(static_cast<char>(value));
            i += 2;
        } else if (rest[i] == '%') {
            return false;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path.find('\0') == std::string::npos;
}

// The last line of defence against a hang anywhere (the engine bounds every parse and draw).
void OnAlarm(int)
{
    static const char kLine[] = "glyphora-thumbnailer: gave up: the picture took too long\n";
    (void)!write(2, kLine, sizeof kLine - 1);
    ScratchPaths::RemoveAll();
    _exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    // Its temporary PNG and private folder go with it whatever ends it.
    EndOnSignalsRemovingScratch();
    std::int32_t size = 0;
    std::string input, output;
    try {
        const cli::ParsedArguments parsed = cli::Parse(kOptions, std::vector<std::string>(argv + 1, argv + argc));
        for (const cli::ParsedOption& o : parsed.options) {
            const std::string_view name = o.option->longName;
            if (name == "help") {
                std::fputs(Usage().c_str(), stdout);
                return 0;
            }
            if (name == "version") {
                std::printf("%s\n", cli::VersionLine("glyphora-thumbnailer").c_str());
                return 0;
            }
            size = cli::WholeNumber(o.value, 1, kLargestSize, o.spelled);
        }
        if (size == 0)
            throw cli::UsageError("-s SIZE is needed");
        if (parsed.operands.size() != 2)
            throw cli::UsageError("give one INPUT and one OUTPUT.png");
        if (!PathFromArgument(parsed.operands[0], input))
            throw cli::UsageError("not a local file: " + cli::Printable(parsed.operands[0]));
        output = parsed.operands[1];
    } catch (const cli::UsageError& e) {
        return UsageFailure(e.what());
    }

    setenv("GLYPHORA_ENGINE_TIMEOUT_MS", kDefaultTimeLimitMs, 0);
    // GNOME's sandbox shows /usr but not /etc/fonts. fontconfig's built-in fallback would still
    // find fonts, but not the system's choice for the generic families, and it complains on the
    // debug channel.
    if (std::getenv("FONTCONFIG_FILE") == nullptr && access("/etc/fonts/fonts.conf", R_OK) != 0) {
        const std::string fallback = ExecutableFolder() + "/thumbnailer-fonts.conf";
        if (access(fallback.c_str(), R_OK) == 0)
            setenv("FONTCONFIG_FILE", fallback.c_str(), 1);
    }
    const long limitMs = std::strtol(std::getenv("GLYPHORA_ENGINE_TIMEOUT_MS"), nullptr, 10);
    // An open and two draws, each bounded by the engine, plus setting the engine up.
    signal(SIGALRM, OnAlarm);
    alarm(static_cast<unsigned>(std::clamp(limitMs, 100L, 3600000L) * 3 / 1000 + 10));

    std::string error;
    const std::unique_ptr<PageRenderer> renderer = PageRenderer::Create(DefaultModulePath(), error);
    if (!renderer)
        return Fail(cli::Printable(error));
    Sizing sizing;
    sizing.kind = Sizing::Kind::Fit;
    sizing.width = sizing.height = size;
    Raster raster;
    if (!renderer->Render(input, sizing, std::nullopt, raster, error))
        return Fail(cli::Printable(input) + ": " + cli::Printable(error));
    // The file manager reads the thumbnail back and stores it in its cache itself. One that made
    // the output file (tumbler) reads it back through the descriptor it made it with: that file
    // is written in place, as renaming a new one over its name would leave it reading its own
    // empty file. Otherwise the PNG is written whole, beside the name, and renamed over it.
    if (IsOwnPlainFile(output)) {
        std::vector<std::uint8_t> png;
        if (!EncodeRasterPng(raster, png, error, true) || !RewriteFile(output, png.data(), png.size(), error))
            return Fail("cannot write " + cli::Printable(output) + ": " + error);
    } else if (!WriteRasterPng(output, raster, error, true)) {
        return Fail("cannot write " + cli::Printable(output) + ": " + error);
    }
    return 0;
}
