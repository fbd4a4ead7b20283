// glyphora-gallery: what an image viewer browsing a folder of icons pays per image. Each host
// thread opens an icon, decodes it at a thumbnail size and closes it, one icon after another,
// for a while; the result is images per second. Side by side: the module with its engine in the
// workers, the module with its engine inside the host's process (GLYPHORA_ENGINE=in-process),
// the floor (the same engine called directly, with the one 24-bit copy) and librsvg (the same
// way). Each configuration runs in a process of its own, as the engine is chosen when it first
// loads.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FloorRender.h"
#include "PeerRender.h"
#include "PlugInModule.h"
#include "TargetSize.h"
#include "platform/UniqueFd.h"

// POSIX leaves the declaration to the program. Measure copies this list to build the child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using glyphora::host::PlugInModule;
using Clock = std::chrono::steady_clock;
namespace bench = glyphora::bench;

// Who draws: the module (its engine where GLYPHORA_ENGINE puts it), or an engine called directly.
enum class Path
{
    // The numeric values matter: they index kPathNames and the result arrays, the printed columns
    // read them as 0 ... 3, and the parent passes them to the child as a number.
    Workers,
    InProcess,
    Floor,
    Peer,
};
constexpr const char* kPathNames[] = {"workers", "in-process", "floor", "librsvg"};

// The bytes are read once, before any timing, so disk access is not part of the figures.
struct Icon
{
    std::string name;
    std::vector<BYTE> bytes;
    std::optional<bench::IntrinsicSize> size; // for the engines called directly
};

std::vector<Icon> ReadIcons(const std::string& folder)
{
    std::vector<Icon> icons;
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields an empty range instead of
    // an exception, and Run then reports that there are no icons.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".svg")
            continue;
        Icon icon;
        icon.name = entry.path().string();
        std::string why;
        // Unreadable and empty files are left out without a message.
        if (glyphora::host::ReadWholeFile(icon.name, icon.bytes, why) && !icon.bytes.empty())
            icons.push_back(std::move(icon));
    }
    // Directory order is unspecified; sorting by name gives all configurations the same sequence
    // of icons.
    std::sort(icons.begin(), icons.end(), [](const Icon& a, const Icon& b) { return a.name < b.name; });
    return icons;
}

// Where an image's time goes, as the host sees it: nanoseconds summed over the images.
struct Phases
{
    std::atomic<std::uint64_t> open{0}, decode{0}, close{0};

    // Returns the time since mark and moves mark to now, so consecutive calls divide a stretch of
    // time into phases without gaps or overlap.
    static std::uint64_t Since(Clock::time_point& mark)
    {
        const Clock::time_point now = Clock::now();
        const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(now - mark).count();
        mark = now;
        return static_cast<std::uint64_t>(spent);
    }
};

// Opens, decodes at size x size (the request rule) and closes; false when no page came out.
bool Thumbnail(const glyphora::host::PlugInExports& api, const Icon& icon, std::int32_t size, Phases* phases = nullptr)
{
    Clock::time_point mark = Clock::now();
    // Relaxed order is enough: the counters are independent sums, and they are read after the
    // threads have been joined.
    const auto add = [&](std::atomic<std::uint64_t> Phases::*phase) {
        if (phases != nullptr)
            (phases->*phase).fetch_add(Phases::Since(mark), std::memory_order_relaxed);
    };
    IDP_OpenParams params{};
    params.data = icon.bytes.data();
    params.dataSize = static_cast<std::uint32_t>(icon.bytes.size());
    DecodeImg* image = nullptr;
    if (api.OpenImageW(&params, &image) != IDP_OK || image == nullptr)
        return false;
    add(&Phases::open);
    IDP_DecodeParams request{};
    request.decodeMode = 0;
    request.requestedWidth = size;
    request.requestedHeight = size;
    IDP_DecodeResult result{};
    // The result starts zeroed, so when no bitmap was delivered the free below gets null and does
    // nothing. Freeing belongs to the decode phase because the time is taken after it.
    const bool decoded = api.PageDecode(image, &request, &result) == IDP_OK && result.bitmap != nullptr;
    std::free(result.bitmap); // a fixed block is a plain malloc block
    add(&Phases::decode);
    api.CloseImage(image);
    add(&Phases::close);
    return decoded;
}

// The same for an engine called directly: parse (open), draw over white and the 24-bit copy
// (decode), free (close), at the size the module's request rule gives.
template <typename Document>
bool DirectThumbnail(const Icon& icon, std::int32_t size, Phases* phases)
{
    // Without a size there is no target to compute, so an icon that librsvg could not parse counts
    // as failed for both direct engines.
    if (!icon.size)
        return false;
    Clock::time_point mark = Clock::now();
    std::string error;
    std::unique_ptr<Document> document = Document::Parse(icon.bytes, error);
    if (!document)
        return false;
    if (phases != nullptr)
        phases->open.fetch_add(Phases::Since(mark), std::memory_order_relaxed);
    const bench::Target target = bench::ComputeTarget(*icon.size, 0, size, size);
    unsigned checksum = 0;
    const bool drawn = document->RenderTo24(*icon.size, target, &checksum);
    if (phases != nullptr)
        phases->decode.fetch_add(Phases::Since(mark), std::memory_order_relaxed);
    // Destroyed by hand so that the release falls inside the close phase; left to the end of the
    // scope, it would come after the last measurement.
    document.reset();
    if (phases != nullptr)
        phases->close.fetch_add(Phases::Since(mark), std::memory_order_relaxed);
    return drawn;
}

// The child's part: images per second over `seconds`, printed on stdout.
int Run(const std::string& folder, Path path, int threads, std::int32_t size, double seconds)
{
    // Exit codes are 2 for no icons and 3 for a module that does not load or initialise. Measure
    // treats anything but 0 as a failed run.
    std::vector<Icon> icons = ReadIcons(folder);
    if (icons.empty()) {
        std::fprintf(stderr, "glyphora-gallery: no .svg files in %s\n", folder.c_str());
        return 2;
    }
    std::string error;
    std::unique_ptr<PlugInModule> module;
    if (path == Path::Workers || path == Path::InProcess) {
        module = PlugInModule::Load(glyphora::host::DefaultModulePath(), error);
        if (!module || module->Api().Init(nullptr) != IDP_OK) {
            std::fprintf(stderr, "glyphora-gallery: %s\n", error.c_str());
            return 3;
        }
    } else {
        // The picture's own size as librsvg reads it (width and height, else the viewBox).
        if (path == Path::Floor)
            bench::SetUpFloorEngine();
        // The floor gets its sizes from librsvg too, so both direct engines draw at the same
        // target. Each parsed document is dropped at once, before timing starts.
        for (Icon& icon : icons)
            if (const std::unique_ptr<bench::PeerDocument> peer = bench::PeerDocument::Parse(icon.bytes, error))
                icon.size = peer->Size();
    }
    const auto thumbnail = [&](const Icon& icon, Phases* phases) {
        switch (path) {
        case Path::Floor:
            return DirectThumbnail<bench::FloorDocument>(icon, size, phases);
        case Path::Peer:
            return DirectThumbnail<bench::PeerDocument>(icon, size, phases);
        case Path::Workers:
        case Path::InProcess:
            break;
        }
        return Thumbnail(module->Api(), icon, size, phases);
    };
    // One pass first: the engine's processes start, the files are in the page cache.
    for (std::size_t i = 0; i < std::min<std::size_t>(icons.size(), 20); ++i)
        thumbnail(icons[i], nullptr);
    // One counter for all threads: each takes the next icon and wraps round by the remainder, so
    // with three icons the sequence is 0, 1, 2, 0. The threads share the work rather than
    // repeating each other's.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> failed{0};
    Phases phases;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t)
        hosts.emplace_back([&] {
            // The clock is checked before an image, never during one, so the last images may
            // finish after the deadline. That is why the rate divides by the time measured after
            // the joins and not by the requested seconds.
            while (Clock::now() < end) {
                const Icon& icon = icons[next.fetch_add(1) % icons.size()];
                (thumbnail(icon, &phases) ? done : failed).fetch_add(1);
            }
        });
    for (std::thread& host : hosts)
        host.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // At least 1, so a run too short for a single image does not divide by zero. Failed images
    // count here but not in the rate.
    const double images = static_cast<double>(std::max<std::size_t>(done.load() + failed.load(), 1));
    // The phase sums run over all threads, so this is the time one thread spends per image, not
    // wall time divided by images: 6,000,000 ns over 2,000 images is 3 microseconds, whatever the
    // number of threads.
    const auto micros = [&](const std::atomic<std::uint64_t>& ns) { return static_cast<double>(ns.load()) / images / 1e3; };
    // Measure parses this line, so the number and order of the fields must match its sscanf.
    // Failed icons travel in the second field and leave the exit code at 0.
    std::printf("%.1f %zu %.2f %.2f %.2f\n", static_cast<double>(done.load()) / elapsed, failed.load(),
                micros(phases.open), micros(phases.decode), micros(phases.close));
    return 0;
}

// Runs one configuration in a child process; images per second, or a negative number.
struct Measured
{
    double rate = -1; // images per second; negative: the run failed
    std::size_t failed = 0;
    double open = 0, decode = 0, close = 0; // microseconds of one host thread per image
};

// Starts the given gallery binary with --run, collects its standard output through a pipe and
// parses the one result line. On failure the returned rate keeps its default of -1.
Measured Measure(const std::string& self, const std::string& folder, Path path, int threads, int size,
                 double seconds)
{
    const bool inProcess = path == Path::InProcess;
    std::vector<std::string> environment;
    // An inherited GLYPHORA_ENGINE is removed (16 is the length of the name with its equals sign),
    // so the caller's setting cannot change which engine the other configurations use.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "GLYPHORA_ENGINE=", 16) != 0)
            environment.emplace_back(*entry);
    if (inProcess)
        environment.emplace_back("GLYPHORA_ENGINE=in-process");
    // The pointers are taken once the list is complete: adding a string later could move the
    // others and leave these dangling. posix_spawn finds the end of the list by the null.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string threadText = std::to_string(threads);
    const std::string sizeText = std::to_string(size);
    const std::string secondsText = std::to_string(seconds);
    const std::string pathText = std::to_string(static_cast<int>(path));
    const char* argv[] = {self.c_str(),       "--run",          folder.c_str(),       pathText.c_str(),
                          threadText.c_str(), sizeText.c_str(), secondsText.c_str(), nullptr};
    Measured measured;
    platform::Pipe out = platform::Pipe::Open(0);
    if (!out.Valid())
        return measured;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe; its copy of the read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out.read.Get());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char* const*>(argv),
                                    envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading. While a writer is open, the read
    // below would not report the end of the data and would wait forever.
    out.write.Reset();
    std::string text;
    char buffer[256];
    // Reads to the end before waiting for the child, so the child cannot block on a full pipe
    // while the parent waits for it to exit. When the spawn failed the loop does not run.
    for (ssize_t got; spawned == 0 && (got = ::read(out.read.Get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    out.read.Reset();
    int status = 0;
    // The order of the tests matters: after a failed spawn there is no child to wait for. A child
    // ended by a signal also counts as failed.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return measured;
    Measured read;
    // Parsed into a separate object, so an incomplete line does not leave a half-filled result
    // with a plausible rate.
    if (std::sscanf(text.c_str(), "%lf %zu %lf %lf %lf", &read.rate, &read.failed, &read.open, &read.decode,
                    &read.close) != 5)
        return measured;
    return read;
}

// "1,8" gives 1 and 8. Text that is not a number becomes 0, and since the loop also runs at the
// very end, an empty list or a trailing comma adds a 0.
std::vector<int> Numbers(const std::string& list)
{
    std::vector<int> numbers;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        numbers.push_back(std::atoi(list.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    return numbers;
}

} // namespace

// The program plays two parts: with --run it is the child that measures one configuration,
// otherwise it is the parent that starts the children and prints the tables.
int main(int argc, char** argv)
{
    // Seven arguments are the program, --run and the five values in the order Measure writes them.
    // The path number is clamped so that the cast gives one of the four paths.
    if (argc == 7 && std::string(argv[1]) == "--run")
        return Run(argv[2], static_cast<Path>(std::clamp(std::atoi(argv[3]), 0, 3)), std::atoi(argv[4]),
                   std::atoi(argv[5]), std::atof(argv[6]));
    // Two levels up from the program: build/bin/glyphora-gallery looks in build/bench-icons.
    std::string folder = (fs::path(argv[0]).parent_path().parent_path() / "bench-icons").string();
    std::string threads = "1,8";
    std::string sizes = "64,256";
    double seconds = 3;
    int rounds = 3;
    std::string other; // another build's gallery, whose workers path runs beside this one's
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that comes last without its value matches none of the branches and ends in the
        // usage text.
        const bool value = i + 1 < argc;
        if (arg == "--icons" && value)
            folder = argv[++i];
        else if (arg == "--threads" && value)
            threads = argv[++i];
        else if (arg == "--sizes" && value)
            sizes = argv[++i];
        else if (arg == "--seconds" && value)
            seconds = std::atof(argv[++i]);
        else if (arg == "--rounds" && value)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--other" && value)
            other = (fs::path(argv[++i]) / "glyphora-gallery").string();
        else {
            std::fprintf(stderr,
                         "usage: glyphora-gallery [--icons DIR] [--threads 1,8] [--sizes 64,256] [--seconds S] "
                         "[--rounds N] [--other BINDIR]\n  DIR: a folder of SVG icons (bench/build-gallery.sh makes "
                         "one; default <build>/bench-icons)\n  BINDIR: another build's bin/, whose module's "
                         "workers are timed in the same rounds (column \"other\")\n");
            return 2;
        }
    }
    // posix_spawn does not search PATH, so argv[0] might not lead back to this program; the
    // resolved link does.
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::printf("icons: %s; %d round(s) of %.1f s, interleaved; images per second, median of the rounds\n",
                folder.c_str(), rounds, seconds);
    std::printf("%-8s %-7s %11s %11s %11s %11s %9s %9s %9s%s\n", "size", "threads", "workers", "in-process", "floor",
                "librsvg", "wrk/floor", "inp/floor", "wrk/rsvg", other.empty() ? "" : "       other wrk/other");
    // Where one host thread's time per image goes (microseconds, the rounds' medians).
    std::string phaseTable;
    // Works on a copy, so the caller's order stays. It needs at least one value, which the minimum
    // of one round ensures. With an even count it takes the upper of the middle two: index 2 of
    // four.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto phaseRow = [&](const char* engine, const std::string& sizeText, int count,
                              const std::vector<Measured>& runs) {
        // The three medians are taken independently, so the figures in one row may come from
        // different rounds.
        std::vector<double> open, decode, close;
        for (const Measured& run : runs) {
            open.push_back(run.open);
            decode.push_back(run.decode);
            close.push_back(run.close);
        }
        char line[160];
        std::snprintf(line, sizeof line, "%-8s %-7d %-11s %9.1f %9.1f %9.1f\n", sizeText.c_str(), count, engine,
                      median(open), median(decode), median(close));
        phaseTable += line;
    };
    // The images per second at each thread count, for the scaling table.
    std::string scalingTable;
    int status = 0;
    constexpr Path kPaths[] = {Path::Workers, Path::InProcess, Path::Floor, Path::Peer};
    for (const int size : Numbers(sizes)) {
        const std::string sizeText = std::to_string(size) + "x" + std::to_string(size);
        // Rates of the first thread count at this size, the base of the scaling table.
        double oneThread[4] = {0, 0, 0, 0};
        for (const int count : Numbers(threads)) {
            std::vector<Measured> runs[4];
            std::vector<Measured> otherRuns;
            std::size_t failed = 0;
            // A round runs all the paths before the next one begins, so a slow drift of the
            // machine, such as heat or other load, touches them alike instead of favouring one.
            for (int round = 0; round < rounds; ++round) {
                for (const Path path : kPaths) {
                    runs[static_cast<int>(path)].push_back(Measure(self, folder, path, count, size, seconds));
                    failed += runs[static_cast<int>(path)].back().failed;
                }
                // The other binary is called with the same arguments, so it must understand --run
                // in this order and print the same five fields.
                if (!other.empty())
                    otherRuns.push_back(Measure(other, folder, Path::Workers, count, size, seconds));
            }
            double rate[4];
            for (const Path path : kPaths) {
                std::vector<double> rates;
                for (const Measured& run : runs[static_cast<int>(path)])
                    rates.push_back(run.rate);
                rate[static_cast<int>(path)] = median(rates);
                // A failed run has rate -1 and sorts first: -1, 100, 120 still gives 100, but -1,
                // -1, 120 gives -1 and makes the exit status 1.
                if (rates.empty() || rate[static_cast<int>(path)] < 0)
                    status = 1;
            }
            // Gives 0 when the divisor is zero or negative, so a failed configuration shows as
            // 0.00.
            const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::string otherText;
            if (!other.empty()) {
                std::vector<double> rates;
                for (const Measured& run : otherRuns)
                    rates.push_back(run.rate);
                const double otherRate = median(rates);
                char column[64];
                std::snprintf(column, sizeof column, " %11.0f %9.2f", otherRate, ratio(rate[0], otherRate));
                otherText = column;
            }
            std::printf("%-8s %-7d %11.0f %11.0f %11.0f %11.0f %9.2f %9.2f %9.2f%s%s\n", sizeText.c_str(), count,
                        rate[0], rate[1], rate[2], rate[3], ratio(rate[0], rate[2]), ratio(rate[1], rate[2]),
                        ratio(rate[0], rate[3]), otherText.c_str(), failed != 0 ? "  (some icons failed)" : "");
            // Shows the row at once even when the output goes to a pipe or file, as the next one
            // may take a long time.
            std::fflush(stdout);
            for (const Path path : kPaths)
                phaseRow(kPathNames[static_cast<int>(path)], sizeText, count, runs[static_cast<int>(path)]);
            if (!other.empty())
                phaseRow("other", sizeText, count, otherRuns);
            // Taken from the first count listed, whatever it is, so that row reads 1.00. With
            // "1,8", rates of 200 and 800 give 4.00 in the second row.
            if (oneThread[0] == 0)
                std::copy(std::begin(rate), std::end(rate), std::begin(oneThread));
            char line[160];
            std::snprintf(line, sizeof line, "%-8s %-7d %11.2f %11.2f %11.2f %11.2f\n", sizeText.c_str(), count,
                          ratio(rate[0], oneThread[0]), ratio(rate[1], oneThread[1]), ratio(rate[2], oneThread[2]),
                          ratio(rate[3], oneThread[3]));
            scalingTable += line;
        }
    }
    // The two further tables were collected as text during the runs, so they do not break up the
    // main table.
    std::printf("\nimages per second against the first thread count's, per path\n%-8s %-7s %11s %11s %11s %11s\n%s",
                "size", "threads", "workers", "in-process", "floor", "librsvg", scalingTable.c_str());
    std::printf("\nper image, microseconds of one host thread (open: hand-over and parse; decode: draw and copy;\n"
                "for the engines called directly: parse; draw over white and the 24-bit copy; free)\n");
    std::printf("%-8s %-7s %-11s %9s %9s %9s\n%s", "size", "threads", "engine", "open", "decode", "close",
                phaseTable.c_str());
    return status;
}
