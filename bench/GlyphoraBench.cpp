// glyphora-bench: the decoder module, driven through its exports as a viewer drives it, against
// the floor (the worker's engine, resvg through our crate, called in this process with a plain
// buffer) and against a peer (librsvg and cairo called directly), all at the same target size.
// Per corpus file and for two sizes (a 256 x 256 request in mode 0 and the 4000 x 2000 box of
// mode 1) it times
//   plugin_open_decode   open + decode + free + close per iteration
//   plugin_decode        decode + free per iteration on an image opened once
//   floor_parse_render   parse + draw + 32-to-24-bit copy per iteration (resvg)
//   floor_render         draw + copy per iteration on a document parsed once (resvg)
//   peer_parse_render    parse + render + copy per iteration (librsvg)
//   peer_render          render + copy per iteration on a document parsed once (librsvg)
// and prints plug-in / floor and plug-in / peer ratios per file with their medians, heavy files
// apart. With --benchmark_repetitions a time is the median of the repetitions, so runs can be
// interleaved (--benchmark_enable_random_interleaving) on a noisy machine.
//
// Before that, every file is decoded once at the box size by each path in a fresh process of its
// own ("probe"), which gives the peak RSS of that path. Files that are heavy, or whose probe took
// longer than --slow-ms, are not timed again in-process at the box size: their probe times stand
// for them (one cold run each), and a probe that exceeds --timeout is stopped and reported as
// such. That keeps one run to a few minutes whatever the engines make of the worst files.
#include <benchmark/benchmark.h>
#include <regex.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Bitmap24.h"
#include "FloorRender.h"
#include "PackedDib.h"
#include "PeerRender.h"
#include "PlugInModule.h"
#include "TargetSize.h"
#include "platform/UniqueFd.h"

// POSIX leaves this declaration to the program; SpawnProbe walks it to build the environment of
// each probe.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace glyphora::bench;
using namespace glyphora::host;

// One way of asking for a page. The same three numbers go to the module through ParamsFor and to
// the other engines through ComputeTarget, so a row compares pages of the same target size.
struct SizeCase
{
    const char* label;
    std::int32_t mode;
    std::int32_t requestWidth;
    std::int32_t requestHeight;
};
constexpr SizeCase kSizes[] = {{"req256", 0, 256, 256}, {"box", 1, 0, 0}};
constexpr std::size_t kSizeCount = std::size(kSizes);
// Index of the "box" entry in kSizes. Probes, the slowAtBox rule and the memory table all rely on
// it, so it must move with that entry if kSizes is reordered.
constexpr std::size_t kBox = 1;

// The order is shared with kKindNames and with kFns in Register, which are indexed by these
// values. kKindCount sizes the arrays and so has to stay last.
enum Kind
{
    kPluginOpenDecode,
    kPluginDecode,
    kFloorParseRender,
    kFloorRender,
    kPeerParseRender,
    kPeerRender,
    kKindCount
};
constexpr const char* kKindNames[kKindCount] = {"plugin_open_decode", "plugin_decode", "floor_parse_render",
                                                "floor_render",       "peer_parse_render", "peer_render"};

// Takes its argument by value because it filters and sorts it. An empty list, or one without a
// finite value, gives NaN, which Num prints as "-". For example {3, NaN, 1, 10, 2} becomes {1, 2,
// 3, 10} and yields (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v)
{
    // This has to come before the sort: NaN compares false with everything, which breaks the
    // ordering std::sort requires. It also lets callers push ratios that could not be formed
    // without shifting the median.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The outcome for one file, size and kind. RunProbes fills it when the probe time stands in,
// CollectingReporter otherwise. No runs and no error means the benchmark was not run, for instance
// because the filter left it out.
struct Cell
{
    std::vector<double> runsMs; // one per repetition
    bool error = false;
    std::string message;
    bool fromProbe = false; // one run in a process of its own
    bool HasRuns() const { return !runsMs.empty(); }
    // The median repetition: one disturbed repetition on a shared machine does not move it.
    double Ms() const { return Median(runsMs); }
};

// The flags are read together: ran without ok is a failure unless timedOut is also set, and
// without ran the path was not probed at all. The other fields count only when ok is true.
struct ProbeResult
{
    bool ran = false;
    bool ok = false;
    bool timedOut = false;
    double ms = 0;
    // Stays -1 when unknown; MiB turns a negative value into NaN so that it prints as "-".
    long peakKiB = -1;
    std::string decodedSize; // plug-in probes: what the module produced, "WxH"
    bool blank = false;      // the page is one colour throughout
};

// Everything known about one input, filled in stages: ListCorpus or Run names it, PrepareFile
// loads it and sets size and targets or a problem, RunProbes adds the probe results, and the
// reporter adds the timings. Benchmarks refer to it by its index in g_files, so that vector must
// keep its order and length from Register until the summary is printed.
struct CorpusFile
{
    std::string name;
    std::string cls;
    std::string path;
    std::vector<unsigned char> bytes;
    std::u16string name16;
    IntrinsicSize size;
    Target targets[kSizeCount];
    std::string problem;     // set: not benched
    std::string sizeNote;    // how the intrinsic size was settled, when librsvg disagreed
    std::string mismatch[kSizeCount]; // module decoded at a size other than expected
    Cell cells[kSizeCount][kKindCount];
    ProbeResult probePlugin;
    ProbeResult probePluginInProcess; // the same with the engine in the probe's own process
    ProbeResult probeFloor;
    ProbeResult probePeer;
    bool slowAtBox = false; // box timings come from the probes
    CorpusFile(std::string n, std::string c, std::string p)
        : name(std::move(n)), cls(std::move(c)), path(std::move(p))
    {
    }
    bool Heavy() const { return cls == "heavy"; }
    // The plug-in drew nothing at the box size where the other path drew something.
    bool PluginBlankAgainst(const ProbeResult& other) const
    {
        // Both probes must have succeeded, because blank keeps its default of false in a failed
        // probe and would otherwise read as "this path drew something".
        return probePlugin.ok && other.ok && probePlugin.blank && !other.blank;
    }
};

struct Settings
{
    std::string corpus;
    std::vector<std::string> files;
    std::string modulePath;
    bool quick = false;
    double timeoutSeconds = 20;
    double slowMs = 1000;
    std::vector<long> elements; // generated documents of that many elements
};

// Global, like g_files and g_keys, because the benchmark functions and the reporter are called by
// the library and reach their data from here. Run loads the module and releases it at the end.
std::unique_ptr<PlugInModule> g_module;
std::vector<CorpusFile> g_files;
struct Key
{
    std::size_t file, size;
    Kind kind;
};
// Leads from a benchmark's name back to the cell its result belongs in. Register writes the
// entries and CollectingReporter looks them up, so both sides have to use the same spelling of the
// name.
std::map<std::string, Key> g_keys;

// Values that are not finite become "-", so table code can pass NaN for "nothing to show" without
// a check of its own.
std::string Num(double v, const char* format = "%.2f")
{
    if (!std::isfinite(v))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

IDP_DecodeParams ParamsFor(std::size_t size)
{
    // Value-initialised, so any field not set below is zero.
    IDP_DecodeParams p{};
    p.requestedWidth = kSizes[size].requestWidth;
    p.requestedHeight = kSizes[size].requestHeight;
    p.decodeMode = kSizes[size].mode;
    return p;
}

// Checks the block against the expected size; a different size is noted, not fatal.
bool CheckBlock(const OwnedBlock& block, CorpusFile& f, std::size_t size, std::string& error)
{
    DibLayout layout;
    if (!ReadDibLayout(block.get(), layout, error))
        return false;
    const Target& t = f.targets[size];
    // The cast is needed because the layout's width is signed and the target's is not. The
    // recorded size appears in the note column and makes Run return failure at the end.
    if (static_cast<std::uint32_t>(layout.width) != t.width || layout.Rows() != t.height)
        f.mismatch[size] = std::to_string(layout.width) + "x" + std::to_string(layout.Rows());
    return true;
}

// One decode whose page is checked against the expected size; false (the run marked failed) when
// it was not right.
bool DecodeAndCheck(benchmark::State& state, const PlugInExports& api, const OpenedImage& image,
                    const IDP_DecodeParams& params, CorpusFile& f, std::size_t si)
{
    IDP_DecodeResult result{};
    const std::int32_t decoded = api.PageDecode(image.Get(), &params, &result);
    // The wrapper takes the block before anything is checked, so it is released on the failure
    // path as well. Its destructor runs when this function returns, which is inside the caller's
    // timed iteration; that is the "free" counted in both plug-in benchmarks.
    const OwnedBlock block(result.bitmap);
    std::string error;
    // A failed decode short-circuits the block check, so error is then empty and the message holds
    // only the described result code.
    if (decoded != IDP_OK || !CheckBlock(block, f, si, error)) {
        state.SkipWithError(("decode: " + DescribeResult(decoded) + " " + error).c_str());
        return false;
    }
    return true;
}

void BenchPluginOpenDecode(benchmark::State& state, std::size_t fi, std::size_t si)
{
    CorpusFile& f = g_files[fi];
    const PlugInExports& api = g_module->Api();
    const IDP_DecodeParams params = ParamsFor(si);
    for (auto _ : state) {
        // Declared inside the loop so that their destruction, and with it the close, is part of
        // every timed iteration. The image is declared after the log and is therefore destroyed
        // before it.
        FetchLog log;
        OpenedImage image;
        const std::int32_t rc = OpenFromMemory(api, f.name16, f.bytes, log, image);
        if (rc != IDP_OK) {
            state.SkipWithError(("open: " + DescribeResult(rc)).c_str());
            // SkipWithError only marks the run; it does not leave the loop, so each benchmark here
            // breaks out by itself.
            break;
        }
        if (!DecodeAndCheck(state, api, image, params, f, si))
            break;
    }
}

void BenchPluginDecode(benchmark::State& state, std::size_t fi, std::size_t si)
{
    CorpusFile& f = g_files[fi];
    const PlugInExports& api = g_module->Api();
    const IDP_DecodeParams params = ParamsFor(si);
    FetchLog log;
    OpenedImage image;
    // Opened once before the loop, so the loop times repeated decodes of one open image. On
    // failure the function returns without entering the loop, which the library accepts once
    // SkipWithError has been called.
    const std::int32_t rc = OpenFromMemory(api, f.name16, f.bytes, log, image);
    if (rc != IDP_OK) {
        state.SkipWithError(("open: " + DescribeResult(rc)).c_str());
        return;
    }
    for (auto _ : state) {
        if (!DecodeAndCheck(state, api, image, params, f, si))
            break;
    }
}

void BenchFloorParseRender(benchmark::State& state, std::size_t fi, std::size_t si)
{
    const CorpusFile& f = g_files[fi];
    // The render functions write a checksum here, and DoNotOptimize after the loop makes the value
    // count as used, so the compiler cannot treat the work as having no result. No bitmap is asked
    // for (the nullptr below).
    unsigned checksum = 0;
    std::string error;
    for (auto _ : state) {
        if (!FloorParseAndRender(f.bytes, f.size, f.targets[si], &checksum, nullptr, &error)) {
            state.SkipWithError(("resvg: " + error).c_str());
            break;
        }
    }
    benchmark::DoNotOptimize(checksum);
}

void BenchFloorRender(benchmark::State& state, std::size_t fi, std::size_t si)
{
    const CorpusFile& f = g_files[fi];
    std::string error;
    // Parsing stays outside the loop, so an iteration holds only the draw and the copy. It is the
    // counterpart of plugin_decode, which likewise reuses an opened image.
    const std::unique_ptr<FloorDocument> doc = FloorDocument::Parse(f.bytes, error);
    if (!doc) {
        state.SkipWithError(("resvg: " + error).c_str());
        return;
    }
    unsigned checksum = 0;
    for (auto _ : state) {
        if (!doc->RenderTo24(f.size, f.targets[si], &checksum, &error)) {
            state.SkipWithError(("resvg: " + error).c_str());
            break;
        }
    }
    benchmark::DoNotOptimize(checksum);
}

void BenchPeerParseRender(benchmark::State& state, std::size_t fi, std::size_t si)
{
    const CorpusFile& f = g_files[fi];
    unsigned checksum = 0;
    for (auto _ : state) {
        if (!PeerParseAndRender(f.bytes, f.size, f.targets[si], &checksum)) {
            state.SkipWithError("librsvg/cairo failed");
            break;
        }
    }
    benchmark::DoNotOptimize(checksum);
}

void BenchPeerRender(benchmark::State& state, std::size_t fi, std::size_t si)
{
    const CorpusFile& f = g_files[fi];
    std::string error;
    // As in BenchFloorRender, the document is parsed once, untimed, and only RenderTo24 is
    // repeated.
    const std::unique_ptr<PeerDocument> doc = PeerDocument::Parse(f.bytes, error);
    if (!doc) {
        state.SkipWithError(error.c_str());
        return;
    }
    unsigned checksum = 0;
    for (auto _ : state) {
        if (!doc->RenderTo24(f.size, f.targets[si], &checksum)) {
            state.SkipWithError("librsvg/cairo failed");
            break;
        }
    }
    benchmark::DoNotOptimize(checksum);
}

// Prints the usual console table and, on the way, stores each timing in the cell of its file. The
// summary tables are built from those cells after all benchmarks have finished.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregate rows such as mean and standard
            // deviation. Stored as runs, they would distort the median taken in Cell::Ms.
            if (run.run_type != Run::RT_Iteration)
                continue;
            // function_name is the name as registered. The full run name also carries suffixes
            // such as "/real_time" or "/iterations:1" and would not be found in g_keys.
            const auto it = g_keys.find(run.run_name.function_name);
            if (it == g_keys.end())
                continue;
            Cell& cell = g_files[it->second.file].cells[it->second.size][it->second.kind];
            // One failed repetition marks the whole cell: Ratio then gives NaN and CellText an
            // error, even if other repetitions delivered times.
            if (run.error_occurred) {
                cell.error = true;
                cell.message = run.error_message;
            } else {
                // Registered with millisecond units, so the adjusted time is in ms.
                cell.runsMs.push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error)
{
    return ReadWholeFile(path, bytes, error); // BYTE is unsigned char
}

// classes.tsv (name, class) as build-corpus.sh writes it, or every .svg in the folder.
std::vector<CorpusFile> ListCorpus(const Settings& settings, std::string& error)
{
    std::vector<CorpusFile> files;
    // Files named on the command line replace the corpus entirely. Their class is "file", so they
    // never count as heavy.
    if (!settings.files.empty()) {
        for (const std::string& path : settings.files)
            files.emplace_back(fs::path(path).filename().string(), "file", path);
        return files;
    }
    const fs::path dir(settings.corpus);
    std::ifstream classes(dir / "classes.tsv");
    if (classes) {
        std::string line;
        while (std::getline(classes, line)) {
            // The name ends at the first tab and the rest of the line is the class, taken whole:
            // "a.svg<tab>heavy" gives class "heavy", and Heavy() compares that text exactly. Blank
            // lines, lines starting with '#' and lines without a tab are passed over.
            const std::size_t tab = line.find('\t');
            if (line.empty() || line[0] == '#' || tab == std::string::npos)
                continue;
            const std::string name = line.substr(0, tab);
            files.emplace_back(name, line.substr(tab + 1), (dir / name).string());
        }
    } else {
        // With an error code the iterator does not throw when the folder cannot be opened; it is
        // simply empty, and the "no corpus" message below explains the result.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.path().extension() == ".svg")
                files.emplace_back(entry.path().filename().string(), "-", entry.path().string());
        // Directory order is unspecified, so sorting keeps the tables in the same order from one
        // run to the next.
        std::sort(files.begin(), files.end(),
                  [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
    }
    if (files.empty())
        error = "no corpus in " + settings.corpus + " (build it with bench/build-corpus.sh " +
                settings.corpus + ", or pass --file)";
    return files;
}

// A document of `count` shapes (rectangles, translucent circles, stroked curves, lines in groups
// with opacity) strewn over a 2000 x 1000 picture from a fixed seed, written once into the
// temporary folder: what the engine costs per element, without a corpus file that large.
std::string GeneratedDocument(long count, std::string& error)
{
    // The name depends on the count alone, so a later run with the same count finds the file and
    // reuses it. After a change to the shapes below, files already in the temporary folder must be
    // removed before the change shows.
    const fs::path path = fs::temp_directory_path() / ("glyphora-bench-elements-" + std::to_string(count) + ".svg");
    std::error_code ec;
    if (fs::exists(path, ec))
        return path.string();
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&](double from, double to) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^64, which is the modulus
        // wanted here. With the fixed seed, every run draws the same sequence.
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The shift keeps the upper 53 bits, as many as a double holds exactly, and
        // 9007199254740992 is 2^53, so the factor lies in [0, 1). A state of 2^63 gives 2^52 /
        // 2^53 = 0.5, and next(2, 40) is then 2 + 38 * 0.5 = 21.
        return from + (to - from) * static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::ostringstream svg;
    // Fixed notation with one decimal keeps exponents out of the coordinates and the file small.
    svg.setf(std::ios::fixed);
    svg.precision(1);
    svg << R"(<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="1000" viewBox="0 0 2000 1000">)" << '\n';
    for (long i = 0; i < count; ++i) {
        // The order of the calls to next decides the picture. Declarators are evaluated left to
        // right, and so are the operands of << since C++17, so the shapes come out the same with
        // any conforming compiler.
        const double x = next(0, 2000), y = next(0, 1000);
        // Room for '#', six hexadecimal digits and the terminator. The value drawn never exceeds
        // 16777215 (ffffff), so it always fits.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(next(0, 16777215)));
        // The four shapes take turns: ten elements are three rectangles, three circles, two paths
        // and two grouped lines.
        switch (i % 4) {
        case 0:
            svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << next(2, 40) << "\" height=\""
                << next(2, 40) << "\" fill=\"" << colour << "\"/>\n";
            break;
        case 1:
            svg << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"" << next(1, 20) << "\" fill=\"" << colour
                << "\" fill-opacity=\"0.6\"/>\n";
            break;
        case 2:
            svg << "<path d=\"M" << x << ' ' << y << 'l' << next(-30, 30) << ' ' << next(-30, 30) << "q10 5 "
                << next(-30, 30) << ' ' << next(-30, 30) << "z\" fill=\"none\" stroke=\"" << colour
                << "\" stroke-width=\"1.5\"/>\n";
            break;
        default:
            svg << "<g opacity=\"0.8\"><line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + 10 << "\" y2=\""
                << y + 7 << "\" stroke=\"" << colour << "\"/></g>\n";
            break;
        }
    }
    svg << "</svg>\n";
    // Written under another name and renamed when done. An interrupted write leaves only the
    // ".part" file, which the existence check above does not look at, so it is not taken for a
    // finished document.
    const fs::path partial = path.string() + ".part";
    {
        // The enclosing block closes the stream, and so flushes it, before the rename.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << svg.str();
        if (!out) {
            error = "cannot write " + partial.string();
            return {};
        }
    }
    fs::rename(partial, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        return {};
    }
    return path.string();
}

// Loads each file and settles the intrinsic size the floor and the peer render at: librsvg's, as
// long as it truncates to what the module reports; otherwise the module's, so every path draws as
// many pixels. A file librsvg cannot parse is still timed against the floor.
void PrepareFile(CorpusFile& f)
{
    std::string error;
    if (!ReadFile(f.path, f.bytes, error)) {
        // A file with a problem stays in the list but is neither probed nor registered; Run names
        // it at the end and returns failure.
        f.problem = "cannot read: " + error;
        return;
    }
    f.name16 = Utf8ToUtf16(f.path);
    FetchLog log;
    OpenedImage image;
    const std::int32_t rc = OpenFromMemory(g_module->Api(), f.name16, f.bytes, log, image);
    if (rc != IDP_OK) {
        f.problem = "plug-in open: " + DescribeResult(rc);
        return;
    }
    IDP_ImageInfo info{};
    const std::int32_t infoRc = g_module->Api().GetImageInfo(image.Get(), &info);
    if (infoRc != IDP_OK) {
        f.problem = "plug-in image info: " + DescribeResult(infoRc);
        return;
    }
    const std::unique_ptr<PeerDocument> doc = PeerDocument::Parse(f.bytes, error);
    // Empty both when librsvg could not parse the file and when it parsed it but reports no size;
    // the note below tells the two apart.
    const std::optional<IntrinsicSize> rsvg = doc ? doc->Size() : std::nullopt;
    // Example: librsvg says 100.7 x 50.2 and the module 100 x 50. They agree once truncated, so
    // the fractional size is kept for the floor and the peer. With 101 x 50 from the module they
    // would not agree, and the module's whole numbers would be used.
    if (rsvg && Truncate(rsvg->width) == info.width && Truncate(rsvg->height) == info.height) {
        f.size = *rsvg;
    } else {
        f.size = {static_cast<float>(info.width), static_cast<float>(info.height), true};
        std::ostringstream note;
        note << "module " << info.width << "x" << info.height << ", librsvg ";
        if (!doc)
            note << "cannot parse it (" << error << ")";
        else if (rsvg)
            note << rsvg->width << "x" << rsvg->height;
        else
            note << "no size";
        f.sizeNote = note.str();
    }
    // Both targets come from the size settled above, so this has to follow it. A side of zero at
    // either size takes the file out of the whole run, not just out of that size.
    for (std::size_t s = 0; s < kSizeCount; ++s) {
        f.targets[s] = ComputeTarget(f.size, kSizes[s].mode, kSizes[s].requestWidth,
                                     kSizes[s].requestHeight);
        if (f.targets[s].width == 0 || f.targets[s].height == 0)
            f.problem = "empty page " + std::to_string(f.targets[s].width) + "x" +
                        std::to_string(f.targets[s].height);
    }
}

// Google Benchmark's --benchmark_filter, applied by hand to the box runs that happen in probes
// rather than in the benchmark library (same rules: extended regex, a leading '-' negates).
class NameFilter
{
public:
    NameFilter()
    {
        // The library fills this flag in benchmark::Initialize, so a filter has to be constructed
        // after that call.
        std::string pattern = benchmark::GetBenchmarkFilter();
        if (pattern.empty() || pattern == "all")
            pattern = ".";
        // The sign is removed before compiling and applied to the outcome in Matches: "-peer"
        // compiles as "peer" and selects the names that do not contain it.
        if (pattern[0] == '-') {
            negate_ = true;
            pattern.erase(0, 1);
        }
        compiled_ = regcomp(&regex_, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
    }
    ~NameFilter()
    {
        // regfree may only be given an expression that regcomp compiled successfully.
        if (compiled_)
            regfree(&regex_);
    }
    // Not copyable, because regex_t owns memory and two copies would both free it.
    NameFilter(const NameFilter&) = delete;
    NameFilter& operator=(const NameFilter&) = delete;

    bool Matches(const std::string& name) const
    {
        if (!compiled_)
            return false; // the library reports the bad pattern itself
        // Comparing with negate_ flips the result for a leading '-': with "-peer", the name
        // "floor_render/box/a.svg" does not match the expression, and false != true selects it.
        return (regexec(&regex_, name.c_str(), 0, nullptr, 0) == 0) != negate_;
    }

private:
    regex_t regex_{};
    bool compiled_ = false;
    bool negate_ = false;
};

std::string BenchName(Kind kind, std::size_t size, const CorpusFile& f)
{
    // The one place where names are made, for example "plugin_decode/box/a.svg". Registration, the
    // reporter's lookup and the filter for probes all depend on it giving identical text.
    return std::string(kKindNames[kind]) + "/" + kSizes[size].label + "/" + f.name;
}

// Adds one benchmark per file, size and kind. It must run after the probes, because slowAtBox
// decides whether the box size is registered at all.
void Register(const Settings& settings)
{
    using Fn = void (*)(benchmark::State&, std::size_t, std::size_t);
    // Indexed by Kind, so the functions must stand in the order of that enum; a swap would store
    // times under the wrong heading without any error.
    constexpr Fn kFns[kKindCount] = {BenchPluginOpenDecode, BenchPluginDecode, BenchFloorParseRender,
                                     BenchFloorRender,      BenchPeerParseRender, BenchPeerRender};
    for (std::size_t fi = 0; fi < g_files.size(); ++fi) {
        const CorpusFile& f = g_files[fi];
        if (!f.problem.empty())
            continue;
        for (std::size_t si = 0; si < kSizeCount; ++si) {
            // The cells of these files were already filled from the probes. A file whose probes
            // were all filtered out keeps slowAtBox false and is registered here, but the
            // library's own filter then drops its box runs.
            if (si == kBox && f.slowAtBox)
                continue;
            for (int k = 0; k < kKindCount; ++k) {
                const std::string name = BenchName(static_cast<Kind>(k), si, f);
                g_keys[name] = {fi, si, static_cast<Kind>(k)};
                // A copy for the lambda, which captures by value because the library calls it long
                // after this function has returned.
                const Fn fn = kFns[k];
                benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
                    name.c_str(), [fn, fi, si](benchmark::State& st) { fn(st, fi, si); });
                // The reporter stores adjusted times as milliseconds, so the unit cannot be
                // changed here alone. Real time is used because the module's engine may work in
                // other processes, whose CPU time this process would not see.
                b->Unit(benchmark::kMillisecond)->UseRealTime();
                if (settings.quick)
                    b->Iterations(1);
                else
                    b->MinTime(f.Heavy() ? 0.05 : 0.1);
            }
        }
    }
}

// ---- probes: one box-size decode per path and file, each in a fresh process ----

double NowMs()
{
    // The monotonic clock is not moved by changes to the system time. Only differences between two
    // calls mean anything: 2 s and 500000000 ns read as 2500 ms.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// This process's peak resident set, in KiB.
long PeakRssKiB()
{
    // VmHWM is the kernel's high-water mark for this process. The label is six characters long,
    // and strtol skips the blanks after it and stops at the unit, so "VmHWM:   51200 kB" gives
    // 51200. Without such a line the result is -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Runs this program again as a probe, stopping it after timeoutSeconds. The probe reports its own
// time and VmHWM: the rusage of a spawned child would also count the parent it came from.
// inProcessEngine: the module's engine runs in the probe itself (GLYPHORA_ENGINE=in-process), so
// its VmHWM holds the engine's memory too, which the worker processes otherwise keep apart.
ProbeResult SpawnProbe(const std::vector<std::string>& args, double timeoutSeconds, bool inProcessEngine = false)
{
    ProbeResult result;
    // Set before anything can go wrong, so that every early return below reads as a probe that ran
    // and failed, not as one that was never wanted.
    result.ran = true;
    std::vector<std::string> all{"/proc/self/exe", "--probe"};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, which must therefore not change or move until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    platform::Pipe fds = platform::Pipe::Open(0);
    if (!fds.Valid())
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is how the line printed
    // by RunProbe reaches this process.
    posix_spawn_file_actions_adddup2(&actions, fds.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds.read.Get());
    pid_t pid = 0;
    std::vector<std::string> variables;
    // The variable is dropped only when a value of our own is appended, so the child never sees
    // two settings for it. Without inProcessEngine the environment is passed on unchanged, and the
    // probe follows whatever the user has set. The 16 is the length of the name including '='.
    for (char** e = environ; *e != nullptr; ++e)
        if (!inProcessEngine || std::strncmp(*e, "GLYPHORA_ENGINE=", 16) != 0)
            variables.emplace_back(*e);
    if (inProcessEngine)
        variables.emplace_back("GLYPHORA_ENGINE=in-process");
    // Collected only after variables is complete, since growing that vector would move its strings
    // and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    // posix_spawn returns the error number itself; zero means the child was started.
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. The read loop below ends at end of file,
    // which comes only when no process holds that end open.
    fds.write.Reset();
    if (spawned != 0)
        return result;
    // The report is one short line written at exit; it fits the pipe, so waiting first is safe.
    const double deadline = NowMs() + timeoutSeconds * 1e3;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child is still running, so the loop can watch the deadline
        // between checks.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return result;
        // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends soon. That
        // wait is needed to reap the child, which would otherwise remain as a zombie.
        if (NowMs() > deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            return result;
        }
        // Polling every 5 ms delays only the moment the end is noticed. The reported time is not
        // affected, because the child measures it itself.
        usleep(5000);
    }
    std::string report;
    char buffer[256];
    ssize_t n = 0;
    // An interrupted read is retried; the loop ends at end of file or on any other error.
    while ((n = read(fds.read.Get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            report.append(buffer, static_cast<std::size_t>(n));
    fds.read.Reset();
    char size[64] = "";
    int blank = 0;
    // Counts as a success only with exit code 0 and all four fields read, as in "ms 12.345 VmHWM
    // 51200 size 4000x2000 blank 0". The format has to stay in step with the printf at the end of
    // RunProbe, and %63s leaves one byte of size for the terminator.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(report.c_str(), "ms %lf VmHWM %ld size %63s blank %d", &result.ms,
                    &result.peakKiB, size, &blank) == 4) {
        result.ok = true;
        result.decodedSize = size;
        result.blank = blank != 0;
    }
    return result;
}

std::string FloatArg(float v)
{
    char text[32];
    // Nine significant digits are enough to restore any float exactly, so the probe computes its
    // target from the same size as this process. For example 0.1f is written as 0.100000001 and
    // read back as the same value.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

// The child side. argv: exe --probe KIND MODULE [FILE [W H FROM_ATTRIBUTES]]; KIND is
// idle-plugin, idle-floor or idle-peer (baselines: everything loaded, nothing decoded; an engine's
// fonts are its own memory, so none are set up), plugin, floor or peer. Prints "ms <decode time> VmHWM <KiB> size <WxH>
// blank <0|1>" and exits 0, or exits non-zero.
int RunProbe(int argc, char** argv)
{
    // Exit code 2 stands for unusable arguments and 1 for work that failed; the parent treats both
    // as a failed probe.
    if (argc < 4)
        return 2;
    const std::string kind = argv[2];
    double ms = 0;
    // The idle kinds keep this dash. The field must not be empty, or the parent's sscanf would
    // find no word for it and reject the report.
    std::string size = "-";
    bool blank = false;
    if (kind == "floor" || kind == "peer") {
        if (argc < 8)
            return 2;
        std::vector<unsigned char> bytes;
        std::string error;
        if (!ReadFile(argv[4], bytes, error))
            return 1;
        // The intrinsic size is the one PrepareFile settled, handed over on the command line, so
        // the drawing here matches what the in-process benchmarks do.
        const IntrinsicSize intrinsic{std::strtof(argv[5], nullptr), std::strtof(argv[6], nullptr),
                                      std::strcmp(argv[7], "1") == 0};
        const Target target = ComputeTarget(intrinsic, kSizes[kBox].mode, 0, 0);
        Bitmap24 bitmap;
        // The fonts are set up before the clock starts, as a worker has them before a document.
        if (kind == "floor")
            SetUpFloorEngine();
        const double start = NowMs();
        const bool drawn = kind == "floor" ? FloorParseAndRender(bytes, intrinsic, target, nullptr, &bitmap)
                                           : PeerParseAndRender(bytes, intrinsic, target, nullptr, &bitmap);
        if (!drawn)
            return 1;
        // The clock stops before the blank check below, which scans the bitmap and is no part of
        // the engine's work.
        ms = NowMs() - start;
        size = std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height);
        blank = IsUniform24(bitmap.bits.get(), bitmap.width, bitmap.height, bitmap.stride);
    } else if (kind == "plugin" || kind == "idle-plugin") {
        std::string error;
        const std::unique_ptr<PlugInModule> module = PlugInModule::Load(argv[3], error);
        if (!module)
            return 1;
        // Zeroed and passed to Init before any other export is used, in the same way as Run does
        // it.
        IDP_InitParams init{};
        module->Api().Init(&init);
        if (kind == "plugin") {
            if (argc < 5)
                return 2;
            std::vector<BYTE> data;
            if (!ReadWholeFile(argv[4], data, error))
                return 1;
            const std::u16string name = Utf8ToUtf16(argv[4]);
            const IDP_DecodeParams params = ParamsFor(kBox);
            // Loading the module, initialising it and reading the file are already done, so the
            // time covers opening, decoding and closing, as in plugin_open_decode.
            const double start = NowMs();
            FetchLog log;
            OpenedImage image;
            if (OpenFromMemory(module->Api(), name, data, log, image) != IDP_OK)
                return 1;
            IDP_DecodeResult result{};
            module->Api().PageDecode(image.Get(), &params, &result);
            // Owned separately from the image, since its pixels are still read after the image has
            // been closed. It is released at the end of this block, after the clock has stopped.
            const OwnedBlock block(result.bitmap);
            DibLayout layout;
            if (!ReadDibLayout(block.get(), layout, error))
                return 1;
            // Closed explicitly so that closing falls inside the measured time instead of at the
            // end of the scope.
            image.Close();
            ms = NowMs() - start;
            size = std::to_string(layout.width) + "x" + std::to_string(layout.Rows());
            // The pixels start headerBytes into the block, behind the header.
            blank = IsUniform24(static_cast<const unsigned char*>(block.get()) + layout.headerBytes,
                                static_cast<std::size_t>(layout.width), layout.Rows(), layout.stride);
        }
    } else if (kind != "idle-floor" && kind != "idle-peer") {
        return 2;
    }
    // The peak is read as the last step, so it covers all the work above, including memory that
    // has been freed again.
    std::printf("ms %.3f VmHWM %ld size %s blank %d\n", ms, PeakRssKiB(), size.c_str(), blank ? 1 : 0);
    return 0;
}

// Runs the four box-size probes of one file and decides whether their times replace the in-process
// ones. PrepareFile must have succeeded first, as its size and targets are used here.
void RunProbes(const Settings& settings, const NameFilter& filter, CorpusFile& f)
{
    bool wanted = false;
    for (int k = 0; k < kKindCount; ++k)
        wanted = wanted || filter.Matches(BenchName(static_cast<Kind>(k), kBox, f));
    // No box-size benchmark of this file was selected. Its probes keep ran at false, which also
    // leaves the file out of the memory table and the failure checks.
    if (!wanted)
        return;
    const std::string expected =
        std::to_string(f.targets[kBox].width) + "x" + std::to_string(f.targets[kBox].height);
    const std::vector<std::string> sizeArgs{FloatArg(f.size.width), FloatArg(f.size.height),
                                            f.size.fromAttributes ? "1" : "0"};
    // Builds the argument list of the drawing kinds in the order RunProbe reads it: kind, module,
    // file, width, height, size flag. They do not use the module path, but it keeps the later
    // positions fixed.
    auto drawing = [&](const char* kind) {
        std::vector<std::string> args{kind, settings.modulePath, f.path};
        args.insert(args.end(), sizeArgs.begin(), sizeArgs.end());
        return args;
    };
    // Each call returns only after its child has ended, so the probes run one after another and do
    // not compete for the processor.
    f.probePlugin = SpawnProbe({"plugin", settings.modulePath, f.path}, settings.timeoutSeconds);
    f.probePluginInProcess = SpawnProbe({"plugin", settings.modulePath, f.path}, settings.timeoutSeconds, true);
    f.probeFloor = SpawnProbe(drawing("floor"), settings.timeoutSeconds);
    f.probePeer = SpawnProbe(drawing("peer"), settings.timeoutSeconds);
    // The decoded size is checked here as well, because a slow file gets no in-process decode at
    // the box size where CheckBlock could notice a difference.
    if (f.probePlugin.ok && f.probePlugin.decodedSize != expected)
        f.mismatch[kBox] = f.probePlugin.decodedSize;
    // The probe with the engine in its own process is absent on purpose: it feeds only the memory
    // table, so its time does not influence how the file is timed.
    const ProbeResult* probes[3] = {&f.probePlugin, &f.probeFloor, &f.probePeer};
    f.slowAtBox = f.Heavy();
    // One slow or failed path is enough to take all of them out. With 200, 300 and 1500 ms and the
    // default limit of 1000, all three times come from the probes, so a row never mixes cold probe
    // runs with repeated in-process runs.
    for (const ProbeResult* probe : probes)
        f.slowAtBox = f.slowAtBox || !probe->ok || probe->ms > settings.slowMs;
    if (!f.slowAtBox)
        return;
    // A probe does the whole job from open or parse to the finished page, so it can only stand for
    // these kinds. The cells for decode or render alone stay empty and print as "-".
    const Kind kinds[3] = {kPluginOpenDecode, kFloorParseRender, kPeerParseRender};
    for (int i = 0; i < 3; ++i) {
        if (!filter.Matches(BenchName(kinds[i], kBox, f)))
            continue;
        Cell& cell = f.cells[kBox][kinds[i]];
        cell.fromProbe = true;
        if (probes[i]->ok) {
            cell.runsMs = {probes[i]->ms};
        } else {
            cell.error = true;
            // CellText and Run recognise a timeout by the first word of this message, so "stopped"
            // must remain its beginning.
            cell.message = probes[i]->timedOut ? "stopped after " + Num(settings.timeoutSeconds, "%.0f") + " s"
                                               : "probe process failed";
        }
    }
}

// ---- summary ----

double Ratio(const Cell& a, const Cell& b)
{
    // A ratio needs a valid time on both sides and a divisor above zero. The NaN returned
    // otherwise prints as "-" and is left out by Median.
    if (a.error || b.error || !a.HasRuns() || !b.HasRuns() || b.Ms() <= 0)
        return std::nan("");
    return a.Ms() / b.Ms();
}

std::string CellText(const Cell& c)
{
    if (c.error)
        return c.message.rfind("stopped", 0) == 0 ? "timeout" : "error";
    return Num(c.Ms(), "%.3f");
}

// What the plug-in is compared with in one table.
struct Other
{
    const char* name;       // column heading, "floor" or "peer"
    const char* describe;   // for the title
    Kind parseRender, render;
    // A pointer to member: it selects which probe of a CorpusFile belongs to this comparison, so
    // one table function serves both engines through f->*other.probe.
    ProbeResult CorpusFile::*probe;
};
const Other kFloor{"floor", "the floor: resvg in this process", kFloorParseRender, kFloorRender,
                   &CorpusFile::probeFloor};
const Other kPeer{"peer", "the peer: librsvg + cairo", kPeerParseRender, kPeerRender, &CorpusFile::probePeer};

// Prints a row per file and size, then the median ratios per size. Open + decode is set against
// parse + render, and decode alone against render alone, so each pair covers comparable work.
void PrintTimeTable(const std::vector<const CorpusFile*>& files, const char* title, const Other& other)
{
    if (files.empty())
        return;
    // The heading is printed with the first row that has data, so a table whose rows are all
    // filtered out leaves no trace.
    bool header = false;
    std::vector<double> openRatios[kSizeCount], decodeRatios[kSizeCount];
    std::size_t blankFiles[kSizeCount] = {};
    const std::string parseHeading = std::string(other.name) + " p+r";
    const std::string renderHeading = std::string(other.name) + " ren";
    for (const CorpusFile* f : files) {
        // Found by the box-size probes but applied to both sizes: such a file is left out of the
        // medians at 256 x 256 as well, although only its box row carries the note.
        const bool blank = f->PluginBlankAgainst(f->*other.probe);
        for (std::size_t s = 0; s < kSizeCount; ++s) {
            const Cell* c = f->cells[s];
            const Cell& op = c[kPluginOpenDecode];
            const Cell& dec = c[kPluginDecode];
            const Cell& pr = c[other.parseRender];
            const Cell& ren = c[other.render];
            if (!(op.HasRuns() || op.error || dec.HasRuns() || dec.error || pr.HasRuns() || pr.error ||
                  ren.HasRuns() || ren.error))
                continue; // filtered out
            if (!header) {
                header = true;
                std::printf("\n%s against %s (wall-clock ms; ratio = plug-in / %s; o+d = open + decode + "
                            "close, p+r = parse + render)\n",
                            title, other.describe, other.name);
                std::printf("%-36s %-6s %-7s %-11s %10s %10s %6s %10s %10s %6s  %s\n", "file", "class",
                            "size", "target", "plug o+d", parseHeading.c_str(), "ratio", "plug dec",
                            renderHeading.c_str(), "ratio", "note");
            }
            const double r1 = Ratio(op, pr);
            const double r2 = Ratio(dec, ren);
            // A page the plug-in left blank says nothing about its speed.
            if (blank) {
                ++blankFiles[s];
            } else {
                openRatios[s].push_back(r1);
                decodeRatios[s].push_back(r2);
            }
            std::string note;
            if (op.fromProbe)
                note = "one cold run per path";
            if (s == kBox && blank)
                note += (note.empty() ? "" : "; ") + std::string("plug-in page blank");
            if (!f->mismatch[s].empty())
                note += (note.empty() ? "" : "; ") + std::string("module size ") + f->mismatch[s];
            const std::string target =
                std::to_string(f->targets[s].width) + "x" + std::to_string(f->targets[s].height);
            std::printf("%-36s %-6s %-7s %-11s %10s %10s %6s %10s %10s %6s  %s\n", f->name.c_str(),
                        f->cls.c_str(), kSizes[s].label, target.c_str(), CellText(op).c_str(),
                        CellText(pr).c_str(), Num(r1).c_str(), CellText(dec).c_str(), CellText(ren).c_str(),
                        Num(r2).c_str(), note.c_str());
        }
    }
    for (std::size_t s = 0; s < kSizeCount; ++s) {
        // Nothing was shown for this size, so there is no median to print. If every file was
        // blank, the line still appears, with "-" for the medians and the number left out.
        if (openRatios[s].empty() && blankFiles[s] == 0)
            continue;
        // Counts only ratios that could be formed, the same ones Median uses, so the number tells
        // how many files stand behind the open + decode median.
        const std::size_t counted = static_cast<std::size_t>(
            std::count_if(openRatios[s].begin(), openRatios[s].end(), [](double r) { return std::isfinite(r); }));
        std::printf("median plug-in / %s at %-7s open+decode %s   decode only %s   (%zu files", other.name,
                    kSizes[s].label, Num(Median(openRatios[s])).c_str(), Num(Median(decodeRatios[s])).c_str(),
                    counted);
        if (blankFiles[s] != 0)
            std::printf("; %zu with a blank plug-in page left out", blankFiles[s]);
        std::printf(")\n");
    }
}

double MiB(long kib)
{
    // Unknown peaks become NaN, which passes through later subtractions and ratios and prints as
    // "-". A peak of 51200 KiB gives 50.
    return kib < 0 ? std::nan("") : static_cast<double>(kib) / 1024.0;
}

// Peaks of the four idle probes. Each is subtracted only from peaks measured in the same way, so
// what remains is the memory a document adds.
struct Baselines
{
    ProbeResult plugin, pluginInProcess, floor, peer;
};

void PrintRssTable(const std::vector<CorpusFile>& files, const Baselines& idle)
{
    if (std::none_of(files.begin(), files.end(), [](const CorpusFile& f) { return f.probePlugin.ran; }))
        return;
    std::printf("\nPeak RSS at the 4000 x 2000 box (MiB; VmHWM of a fresh process per file and path). host: the "
                "plug-in's process with the engine in its workers; plug+eng: the same with the engine in "
                "that process (GLYPHORA_ENGINE=in-process), the one compared\n");
    std::printf("baseline (everything loaded, no fonts set up, nothing decoded): host %s, plug+eng %s, floor %s, "
                "peer %s; the + columns are above it\n",
                Num(MiB(idle.plugin.peakKiB), "%.1f").c_str(), Num(MiB(idle.pluginInProcess.peakKiB), "%.1f").c_str(),
                Num(MiB(idle.floor.peakKiB), "%.1f").c_str(), Num(MiB(idle.peer.peakKiB), "%.1f").c_str());
    std::printf("%-36s %-6s %8s %8s %8s %8s %6s %6s %8s %8s %8s %6s %6s\n", "file", "class", "host", "plug+eng",
                "floor", "peer", "p/fl", "p/peer", "plug+", "floor+", "peer+", "p/fl", "p/peer");
    std::vector<double> floorRatios, peerRatios, floorExtraRatios, peerExtraRatios;
    // The guard matters for the columns above the baseline, where the subtraction can leave zero
    // or less and a quotient would mean nothing.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : std::nan(""); };
    // A failed probe gives NaN here, so it drops out of every ratio built from it, while text
    // below still names the reason in the table.
    auto peak = [](const ProbeResult& probe) { return probe.ok ? MiB(probe.peakKiB) : std::nan(""); };
    auto text = [](const ProbeResult& probe, double v) {
        return probe.timedOut ? std::string("timeout") : probe.ok ? Num(v, "%.1f") : std::string("error");
    };
    for (const CorpusFile& f : files) {
        if (!f.probePlugin.ran)
            continue;
        // Shown for information only. The ratios use the peak with the engine in the same process,
        // since the floor and the peer also hold their engine in the process measured.
        const double host = peak(f.probePlugin);
        const double p = peak(f.probePluginInProcess);
        const double fl = peak(f.probeFloor);
        const double pe = peak(f.probePeer);
        // Example: a plug-in peak of 90 over a baseline of 30 leaves 60, and a floor peak of 50
        // over 10 leaves 40. The first ratio is then 90 / 50 = 1.80 and the one above baseline 60
        // / 40 = 1.50.
        const double px = p - MiB(idle.pluginInProcess.peakKiB);
        const double flx = fl - MiB(idle.floor.peakKiB);
        const double pex = pe - MiB(idle.peer.peakKiB);
        floorRatios.push_back(ratio(p, fl));
        peerRatios.push_back(ratio(p, pe));
        floorExtraRatios.push_back(ratio(px, flx));
        peerExtraRatios.push_back(ratio(px, pex));
        std::printf("%-36s %-6s %8s %8s %8s %8s %6s %6s %8s %8s %8s %6s %6s\n", f.name.c_str(), f.cls.c_str(),
                    text(f.probePlugin, host).c_str(), text(f.probePluginInProcess, p).c_str(),
                    text(f.probeFloor, fl).c_str(), text(f.probePeer, pe).c_str(), Num(ratio(p, fl)).c_str(),
                    Num(ratio(p, pe)).c_str(), text(f.probePluginInProcess, px).c_str(),
                    text(f.probeFloor, flx).c_str(), text(f.probePeer, pex).c_str(), Num(ratio(px, flx)).c_str(),
                    Num(ratio(px, pex)).c_str());
    }
    std::printf("median ratio (plug+eng): peak plug-in / floor %s, plug-in / peer %s; above baseline "
                "plug-in / floor %s, plug-in / peer %s\n",
                Num(Median(floorRatios)).c_str(), Num(Median(peerRatios)).c_str(),
                Num(Median(floorExtraRatios)).c_str(), Num(Median(peerExtraRatios)).c_str());
}

const char* const kUsage =
    "usage: glyphora-bench [--corpus DIR] [--file SVG]... [--elements N]... [--module PATH] [--quick]\n"
    "                      [--timeout S] [--slow-ms MS] [Google Benchmark flags]\n"
    "  --corpus DIR   folder built by bench/build-corpus.sh (default: bench-corpus in the\n"
    "                 build folder)\n"
    "  --file SVG     bench this file instead of the corpus (repeatable)\n"
    "  --elements N   also bench a generated document of N shapes (repeatable), e.g. 100000\n"
    "  --module PATH  the module (default: glyphora.so next to this program)\n"
    "  --quick        one iteration per benchmark (smoke run)\n"
    "  --timeout S    stop a box-size probe after S seconds (default 20)\n"
    "  --slow-ms MS   files whose box probe takes longer are not timed again in-process at the\n"
    "                 box size (default 1000); heavy files never are\n"
    "  --benchmark_filter=REGEX etc. select the in-process benchmarks as usual\n";

bool ParseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    // The whole text has to be a number above zero: "20" is accepted, while "20s", "0", "-1" and
    // an empty argument are refused.
    return end != text && *end == '\0' && value > 0;
}

// Takes our own options out of argv, leaving Google Benchmark's.
bool ParseSettings(int& argc, char** argv, Settings& settings)
{
    settings.corpus = (fs::path(ExecutableFolder()).parent_path() / "bench-corpus").string();
    // Next free place in argv. Arguments for the library are moved down over our own: from
    // "--quick --benchmark_filter=box" only the filter remains, at index 1, with argc 2. out never
    // passes i, so no argument is overwritten before it has been read.
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that is last on the line has no value, fails its test and ends in the final
        // branch, which leads to the usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--corpus" && hasValue) {
            settings.corpus = argv[++i];
        } else if (arg == "--file" && hasValue) {
            settings.files.emplace_back(argv[++i]);
        } else if (arg == "--elements" && hasValue) {
            double count = 0;
            if (!ParseNumber(argv[++i], count) || count > 1e6)
                return false;
            // The cast drops any fraction, so 2.7 asks for two shapes.
            settings.elements.push_back(static_cast<long>(count));
        } else if (arg == "--module" && hasValue) {
            settings.modulePath = argv[++i];
        } else if (arg == "--timeout" && hasValue) {
            if (!ParseNumber(argv[++i], settings.timeoutSeconds))
                return false;
        } else if (arg == "--slow-ms" && hasValue) {
            if (!ParseNumber(argv[++i], settings.slowMs))
                return false;
        } else if (arg == "--quick") {
            settings.quick = true;
        } else if (arg.rfind("--benchmark_", 0) == 0) {
            argv[out++] = argv[i];
        } else {
            return false; // unknown, or an option without its value, or --help
        }
    }
    argc = out;
    argv[argc] = nullptr;
    // The default is filled in after the loop, so it is looked up only when no --module was given.
    if (settings.modulePath.empty())
        settings.modulePath = DefaultModulePath();
    return true;
}

int Run(int argc, char** argv)
{
    // Checked before anything else, because a probe must not parse the normal options or start the
    // benchmark library. It runs only its own decode and exits.
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0)
        return RunProbe(argc, argv);

    Settings settings;
    if (!ParseSettings(argc, argv, settings)) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    // Reads and removes the library's flags, among them the filter that NameFilter asks for later.
    // Whatever is left after it is unknown and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    std::string error;
    g_module = PlugInModule::Load(settings.modulePath, error);
    if (!g_module) {
        std::fprintf(stderr, "glyphora-bench: cannot load module %s: %s\n",
                     settings.modulePath.c_str(), error.c_str());
        return 1;
    }
    IDP_InitParams init{};
    g_module->Api().Init(&init);

    // Generated documents are benched with the files named, or alone: not with the corpus.
    if (settings.elements.empty() || !settings.files.empty())
        g_files = ListCorpus(settings, error);
    for (const long count : settings.elements) {
        const std::string path = GeneratedDocument(count, error);
        if (path.empty()) {
            std::fprintf(stderr, "glyphora-bench: %s\n", error.c_str());
            return 1;
        }
        g_files.emplace_back("elements-" + std::to_string(count) + ".svg", "generated", path);
    }
    // With a corpus or named files the reason was left in error by ListCorpus, which sets it
    // whenever it returns nothing.
    if (g_files.empty()) {
        std::fprintf(stderr, "glyphora-bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("probing %zu files at the box size, one process per file and path...\n",
                g_files.size());
    // The probes can take minutes, and without the flush the line could sit in the buffer until
    // they are over when output goes to a file or pipe.
    std::fflush(stdout);
    // Measured once for all files. The idle floor and peer kinds do not use the module path, but
    // RunProbe requires that argument of every kind.
    Baselines idle;
    idle.plugin = SpawnProbe({"idle-plugin", settings.modulePath}, settings.timeoutSeconds);
    idle.pluginInProcess = SpawnProbe({"idle-plugin", settings.modulePath}, settings.timeoutSeconds, true);
    idle.floor = SpawnProbe({"idle-floor", settings.modulePath}, settings.timeoutSeconds);
    idle.peer = SpawnProbe({"idle-peer", settings.modulePath}, settings.timeoutSeconds);
    const NameFilter filter;
    // All probes finish before Register runs, so their results can decide what is timed
    // in-process, and no probe overlaps a timed benchmark.
    for (CorpusFile& f : g_files) {
        PrepareFile(f);
        if (f.problem.empty())
            RunProbes(settings, filter, f);
    }
    Register(settings);
    // The floor's fonts are set up once, outside any timing, as the worker's parent does it.
    SetUpFloorEngine();

    // Colour codes are used only on a terminal, so output sent to a file stays plain text.
    CollectingReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                      : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Pointers into g_files, which must not grow or be cleared while the tables are printed.
    std::vector<const CorpusFile*> light, heavy;
    for (const CorpusFile& f : g_files)
        (f.Heavy() ? heavy : light).push_back(&f);
    std::printf("\n==== glyphora-bench summary ====\n");
    std::printf("module %s; engine %s; peer librsvg %s\n", settings.modulePath.c_str(),
                std::getenv("GLYPHORA_ENGINE") != nullptr ? std::getenv("GLYPHORA_ENGINE") : "workers",
                PeerVersion().c_str());
    PrintTimeTable(light, "Files", kFloor);
    PrintTimeTable(heavy, "Heavy files", kFloor);
    PrintTimeTable(light, "Files", kPeer);
    PrintTimeTable(heavy, "Heavy files", kPeer);
    PrintRssTable(g_files, idle);

    // The exit code collects failures from here on. A failed baseline counts even if every file
    // succeeded, since the columns above the baseline depend on it.
    bool failed = !idle.plugin.ok || !idle.pluginInProcess.ok || !idle.floor.ok || !idle.peer.ok;
    if (failed)
        std::printf("error: a baseline probe failed\n");
    for (const CorpusFile& f : g_files) {
        if (!f.problem.empty()) {
            std::printf("not benched: %s: %s\n", f.name.c_str(), f.problem.c_str());
            failed = true;
        }
        if (!f.sizeNote.empty())
            std::printf("size: %s: floor uses the module's size (%s)\n", f.name.c_str(),
                        f.sizeNote.c_str());
        // -> binds more tightly than .*, so this reads as f.*(other->probe): the probe of this
        // file that belongs to the engine being compared.
        for (const Other* other : {&kFloor, &kPeer})
            if (f.PluginBlankAgainst(f.*other->probe))
                std::printf("warning: %s: the plug-in's box page is background only, the %s's is not; "
                            "its times against the %s measure no drawing\n",
                            f.name.c_str(), other->name, other->name);
        if (f.probeFloor.ok && f.probeFloor.blank && f.probePeer.ok && !f.probePeer.blank)
            std::printf("warning: %s: the floor's box page is background only, the peer's is not\n",
                        f.name.c_str());
        for (std::size_t s = 0; s < kSizeCount; ++s) {
            if (!f.mismatch[s].empty()) {
                std::printf("error: %s at %s: module decoded %s, expected %ux%u\n", f.name.c_str(),
                            kSizes[s].label, f.mismatch[s].c_str(), f.targets[s].width,
                            f.targets[s].height);
                failed = true;
            }
            for (int k = 0; k < kKindCount; ++k) {
                const Cell& cell = f.cells[s][k];
                if (!cell.error)
                    continue;
                // The same test on the first word as in CellText; the message is set in RunProbes.
                const bool timeout = cell.message.rfind("stopped", 0) == 0;
                std::printf("%s: %s/%s/%s: %s\n", timeout ? "timeout" : "error", kKindNames[k],
                            kSizes[s].label, f.name.c_str(), cell.message.c_str());
                failed = failed || !timeout; // a file too slow for the budget is a result
            }
        }
        // The cells do not cover every probe: the filter may have left out the matching kind, and
        // the in-process probe has no cell at all. These four checks make such failures count too,
        // while timeouts and probes that never ran do not.
        if (f.probePlugin.ran && !f.probePlugin.ok && !f.probePlugin.timedOut)
            failed = true;
        if (f.probePluginInProcess.ran && !f.probePluginInProcess.ok && !f.probePluginInProcess.timedOut)
            failed = true;
        if (f.probeFloor.ran && !f.probeFloor.ok && !f.probeFloor.timedOut)
            failed = true;
        if (f.probePeer.ran && !f.probePeer.ok && !f.probePeer.timedOut)
            failed = true;
    }
    benchmark::Shutdown();
    // Released here in a fixed order, the file data before the module, instead of leaving it to
    // the destruction of globals at exit.
    g_files.clear();
    g_module.reset();
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Covers probes too, since Run dispatches to them. An exception there becomes exit code 1,
    // which the parent process reads as a failed probe.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glyphora-bench: %s\n", e.what());
    }
    return 1;
}
