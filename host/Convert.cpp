#include "Convert.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include "CommandLine.h"
#include "CssColor.h"
#include "PageRenderer.h"
#include "SafeWrite.h"
#include "platform/UniqueFd.h"

namespace glyphora::host {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = cli::kExitUsage;

// The reasons of files an interrupted run did not finish; counted, not listed, in the summary.
const char* const kInterrupted = "interrupted while it was drawn";
const char* const kNotStarted = "not started: the run was interrupted";

// The largest side the module draws: no picture of a pixel or more can be drawn past it.
constexpr std::int32_t kLargestSide = 16384;
// More converter processes than this would only compete for the processors.
constexpr std::int32_t kMostJobs = 256;

const std::vector<cli::OptionInfo> kConvertOptions = {
    {"output", 'o', "DIR", "where the pictures go (made if missing)"},
    {"width", 'w', "W", "W pixels wide, height to match (1 to 16384)"},
    {"height", 'h', "H", "H pixels high, width to match (1 to 16384)"},
    {"size", 0, "WxH", "as large as fits in W x H (also -w W -h H together)"},
    {"zoom", 'z', "Z", "Z times the picture's own size (more than 0, at most 16384)"},
    {"background", 'b', "COLOR", "over a CSS colour: a name, #rgb[a], #rrggbb[aa], rgb(), hsl(), hwb()"},
    {"background-color", 0, "COLOR", "the same as --background"},
    {"transparent", 0, nullptr, "keep the picture's transparency (the default for PNG; also -b transparent)"},
    {"format", 'f', "png|bmp", "output format (default png; BMP is 24-bit, over white unless -b)"},
    {"jobs", 'j', "N", "N files at a time (default: the number of cores; at most 256)"},
    {"quiet", 'q', nullptr, "no progress, only the summary"},
    {"module", 0, "PATH", "the module to load (default: glyphora.so beside the program)"},
    {"help", '?', nullptr, "show this help"},
    {"version", 'v', nullptr, "show the program's version", 'V'},
};

std::string ConvertUsage()
{
    return "usage: glyphora-host convert FILES-OR-FOLDERS... -o OUTDIR [OPTIONS]\n"
           "  folders are walked for .svg and .svgz files; output names mirror the inputs\n" +
           cli::HelpText(kConvertOptions) +
           "Options and their values may be written --width=W, --width W, -wW or -w W; short flags\n"
           "bundle (-qj4); -- ends the options.\n"
           "The side not given is the picture's own times the same factor, rounded to the nearest\n"
           "pixel (halves up); a size the plug-in cannot draw as asked fails the file.\n";
}

using cli::UsageError;

struct Job
{
    std::string input;
    std::string output; // empty: failed before any decode
    std::string display;
    bool ok = false;
    std::string detail; // reason, or size and note
};

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

bool IsSvgName(const fs::path& p)
{
    const std::string ext = Lower(p.extension().string());
    return ext == ".svg" || ext == ".svgz";
}

struct Settings
{
    std::vector<std::string> inputs;
    std::string outDir;
    std::string modulePath;
    Sizing sizing;
    std::optional<Rgba8> background; // never fully transparent: that is transparent = true
    bool transparent = false;
    bool bmp = false;
    bool quiet = false;
    unsigned jobs = 0;
    bool help = false;
    bool version = false;
};

// The colour the module draws the page over; none when the picture keeps its transparency (a
// translucent background is laid under it afterwards).
std::optional<Rgb8> DrawnOver(const Settings& s)
{
    if (!s.background || s.background->a != 255)
        return std::nullopt;
    return Rgb8{s.background->r, s.background->g, s.background->b};
}

Settings Parse(const std::vector<std::string>& args, const std::string& modulePath)
{
    Settings s;
    s.modulePath = modulePath;
    std::optional<std::int32_t> width, height;
    std::optional<double> zoom;
    std::optional<PixelSize> box;
    bool opaqueAsked = false; // a background that is not fully transparent
    const cli::ParsedArguments parsed = cli::Parse(kConvertOptions, args);
    for (const cli::ParsedOption& o : parsed.options) {
        const std::string_view name = o.option->longName;
        const std::string& v = o.value;
        if (name == "help") {
            s.help = true;
        } else if (name == "version") {
            s.version = true;
        } else if (name == "output") {
            s.outDir = v;
        } else if (name == "width") {
            width = cli::WholeNumber(v, 1, kLargestSide, o.spelled);
        } else if (name == "height") {
            height = cli::WholeNumber(v, 1, kLargestSide, o.spelled);
        } else if (name == "zoom") {
            zoom = cli::PositiveNumber(v, kLargestSide, o.spelled);
        } else if (name == "size") {
            const cli::Box b = cli::BoxSize(v, kLargestSide, o.spelled);
            box = PixelSize{b.width, b.height};
        } else if (name == "background" || name == "background-color") {
            s.background = ParseCssColor(v);
            if (!s.background)
                throw UsageError("not a colour: '" + cli::Printable(v) +
                                 "' (a CSS colour: a name such as white, #rgb, #rrggbb, rgb(0 128 255), hsl(...))");
            if (s.background->a == 0) {
                s.background.reset();
                s.transparent = true;
            } else {
                opaqueAsked = true;
            }
        } else if (name == "transparent") {
            s.transparent = true;
        } else if (name == "format") {
            const std::string f = Lower(v);
            if (f != "png" && f != "bmp")
                throw UsageError(o.spelled + " is png or bmp, not '" + cli::Printable(v) + "'");
            s.bmp = f == "bmp";
        } else if (name == "jobs") {
            s.jobs = static_cast<unsigned>(cli::WholeNumber(v, 1, kMostJobs, o.spelled));
        } else if (name == "quiet") {
            s.quiet = true;
        } else if (name == "module") {
            s.modulePath = v;
        }
    }
    s.inputs = parsed.operands;
    if (s.help || s.version)
        return s;
    if (s.inputs.empty())
        throw UsageError("convert needs files or folders");
    for (const std::string& input : s.inputs)
        if (input == "-")
            throw UsageError("convert reads files and folders: standard input (-) is for decode (name a file "
                             "called - as ./-)");
    if (s.outDir.empty())
        throw UsageError("convert needs -o OUTDIR");
    if (s.outDir == "-")
        throw UsageError("convert writes into a folder: standard output (-o -) is for decode");
    if (width && height)
        box = PixelSize{*width, *height};
    if (static_cast<int>(box.has_value()) + static_cast<int>(zoom.has_value()) +
            static_cast<int>((width || height) && !(width && height)) > 1)
        throw UsageError("give one of --size, --width/--height and --zoom");
    if (box)
        s.sizing = {Sizing::Kind::Fit, box->width, box->height, 1.0};
    else if (width)
        s.sizing = {Sizing::Kind::Width, *width, 0, 1.0};
    else if (height)
        s.sizing = {Sizing::Kind::Height, 0, *height, 1.0};
    else if (zoom)
        s.sizing = {Sizing::Kind::Zoom, 0, 0, *zoom};
    if (s.transparent && opaqueAsked)
        throw UsageError("--transparent and --background exclude each other");
    if (s.transparent && s.bmp)
        throw UsageError("BMP output is 24-bit: it cannot keep transparency");
    if (s.bmp && s.background && s.background->a != 255)
        throw UsageError("BMP output is 24-bit: its background must be opaque");
    if (s.bmp && !s.background)
        s.background = Rgba8{255, 255, 255, 255};
    if (s.jobs == 0)
        s.jobs = std::max(1u, std::thread::hardware_concurrency());
    return s;
}

// Every .svg and .svgz name under root (links to folders are not followed) into found, also
// those that are no regular file (a FIFO, a dangling link), which then fail with their reason
// rather than being passed over; the folders that could not be read, with the reason.
std::vector<std::pair<std::string, std::string>> WalkFolder(const fs::path& root, std::vector<fs::path>& found)
{
    std::vector<std::pair<std::string, std::string>> unreadable;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code typeError;
            const fs::file_status type = it->symlink_status(typeError);
            if (fs::is_directory(type))
                pending.push_back(it->path());
            else if (IsSvgName(it->path()))
                found.push_back(it->path());
        }
        if (ec)
            unreadable.emplace_back(folder.string(), ec.message());
    }
    std::sort(unreadable.begin(), unreadable.end());
    return unreadable;
}

// Lays the picture (straight RGBA) over a translucent colour, as a browser shows a page with a
// translucent background on nothing: the result is translucent where both are.
void LayUnder(Raster& raster, Rgba8 color)
{
    if (raster.channels != 4)
        return;
    const double under = color.a / 255.0;
    for (std::size_t i = 0; i + 3 < raster.pixels.size(); i += 4) {
        std::uint8_t* p = &raster.pixels[i];
        const double over = p[3] / 255.0;
        const double alpha = over + under * (1.0 - over);
        const std::uint8_t rgb[3] = {color.r, color.g, color.b};
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>(std::lround((p[c] * over + rgb[c] * under * (1.0 - over)) / alpha));
        p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
    }
}

// A converter's reply carries its detail on one line: backslashes and line ends escaped.
std::string OneLine(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string FromOneLine(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<Job> CollectJobs(const Settings& s)
{
    std::vector<Job> jobs;
    std::map<std::string, std::string> taken; // output -> input that has it
    const std::string ext = s.bmp ? ".bmp" : ".png";
    auto add = [&](const fs::path& input, const fs::path& relative) {
        Job job;
        job.input = input.string();
        job.display = input.string();
        fs::path out = fs::path(s.outDir) / relative;
        out.replace_extension(ext);
        const auto [at, fresh] = taken.emplace(out.string(), job.input);
        if (fresh)
            job.output = out.string();
        else
            job.detail = "its output " + out.string() + " is already made from " + at->second;
        jobs.push_back(std::move(job));
    };
    for (const std::string& arg : s.inputs) {
        std::error_code ec;
        const fs::file_status status = fs::status(arg, ec);
        if (fs::is_directory(status)) {
            std::vector<fs::path> found;
            // A folder that cannot be read is a failure of its own; the walk goes on past it.
            for (const auto& [folder, why] : WalkFolder(arg, found))
                jobs.push_back({folder, "", folder, false, "cannot read the folder: " + why});
            std::sort(found.begin(), found.end());
            for (const fs::path& p : found)
                add(p, p.lexically_relative(arg));
        } else if (fs::exists(status)) {
            add(arg, fs::path(arg).filename());
        } else {
            jobs.push_back({arg, "", arg, false, "no such file or folder"});
        }
    }
    return jobs;
}

// What a converter process does: takes job numbers from its pipe, answers one line each.
void ConvertJobs(platform::UniqueFd in, platform::UniqueFd out, const std::vector<Job>& jobs, const Settings& s,
                 const std::string& modulePath)
{
    std::string error;
    const std::unique_ptr<PageRenderer> renderer = PageRenderer::Create(modulePath, error);
    const std::string setupError = error;
    if (renderer)
        renderer->SetExactSize(true); // a picture of another size than asked is no conversion
    FILE* input = fdopen(in.Release(), "r");
    char line[64];
    while (input && std::fgets(line, sizeof line, input)) {
        const std::size_t index = std::strtoul(line, nullptr, 10);
        const Job& job = jobs.at(index);
        std::string reply = std::to_string(index);
        Raster raster;
        std::string why, note;
        if (!renderer) {
            reply += "\tfail\t" + setupError;
        } else if (!renderer->Render(job.input, s.sizing, DrawnOver(s), raster, why, &note)) {
            reply += "\tfail\t" + why;
        } else {
            if (s.background && s.background->a != 255)
                LayUnder(raster, *s.background);
            std::error_code ec;
            fs::create_directories(fs::path(job.output).parent_path(), ec);
            const bool written = s.bmp ? WriteRasterBmp(job.output, raster, why) : WriteRasterPng(job.output, raster, why);
            if (!written)
                reply += "\tfail\tcannot write " + job.output + ": " + why;
            else
                reply += "\tok\t" + std::to_string(raster.width) + " x " + std::to_string(raster.height) +
                         (note.empty() ? "" : ", " + note);
        }
        reply = OneLine(reply) + '\n';
        for (std::size_t done = 0; done < reply.size();) {
            const ssize_t n = write(out.Get(), reply.data() + done, reply.size() - done);
            if (n <= 0 && errno != EINTR)
                return;
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    if (input)
        std::fclose(input);
}

// A converter process: ends with _exit (the parent's state is not its to tear down), once its
// renderer has removed its private folder.
[[noreturn]] void ConverterProcess(platform::UniqueFd in, platform::UniqueFd out, const std::vector<Job>& jobs,
                                   const Settings& s, const std::string& modulePath)
{
    // A signal ends it at once, its temporaries removed; one that came before this line is
    // acted on here.
    EndOnSignalsRemovingScratch();
    if (SignalReceived() != 0)
        _exit(128 + SignalReceived());
    int status = 0;
    try {
        ConvertJobs(std::move(in), std::move(out), jobs, s, modulePath);
    } catch (...) {
        status = 1;
    }
    _exit(status);
}

struct Converter
{
    pid_t pid = -1;
    platform::UniqueFd toChild;
    platform::UniqueFd fromChild;
    std::string pending;
    std::optional<std::size_t> current;
    Clock::time_point since; // when it was given current
};

std::string Clock2(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The columns text takes on a terminal, never fewer than it does: every character past U+10FF
// counted as wide (Printable text has no control character).
std::size_t Columns(std::string_view text)
{
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80)
            continue;
        columns += byte >= 0xE1 ? 2 : 1;
    }
    return columns;
}

// The end of text in at most columns columns, "..." in front when cut.
std::string LastColumns(const std::string& text, std::size_t columns)
{
    if (Columns(text) <= columns)
        return text;
    if (columns <= 3)
        return "";
    std::size_t from = text.size();
    while (from > 0 && Columns(std::string_view(text).substr(from - 1)) <= columns - 3)
        --from;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
        ++from;
    return "..." + text.substr(from);
}

class Progress
{
public:
    Progress(std::size_t total, bool quiet) : m_total(total), m_start(Clock::now()), m_quiet(quiet)
    {
        const char* term = std::getenv("TERM");
        m_tty = !quiet && isatty(STDERR_FILENO) && !(term && std::string_view(term) == "dumb");
    }

    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

    // The file that has been drawing longest (empty: none), and since when.
    void Drawing(const std::string& name, Clock::time_point since)
    {
        m_drawing = name;
        m_since = since;
    }

    void Finished(std::size_t done, const Job& job)
    {
        if (m_quiet)
            return;
        const std::string name = cli::Printable(job.display), detail = cli::Printable(job.detail);
        if (m_tty) {
            if (!job.ok && job.detail != kNotStarted)
                std::fprintf(stderr, "\r\033[Kfailed: %s: %s\n", name.c_str(), detail.c_str());
            Draw(done);
        } else {
            std::fprintf(stderr, "[%zu/%zu] %s %s%s%s\n", done, m_total, job.ok ? "ok" : "FAILED", name.c_str(),
                         job.ok ? " -> " : ": ",
                         job.ok ? (cli::Printable(job.output) + " (" + detail + ")").c_str() : detail.c_str());
        }
    }

    void Tick(std::size_t done)
    {
        if (m_tty)
            Draw(done);
    }

    void End()
    {
        if (m_tty)
            std::fputc('\n', stderr);
    }

private:
    void Draw(std::size_t done)
    {
        winsize size{};
        const std::size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // A narrow terminal gives the bar's room to the name of the file in flight.
        const std::size_t barWidth = width >= 120 ? 30 : 10;
        const double elapsed = Elapsed();
        const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
        const std::size_t filled = m_total == 0 ? barWidth : barWidth * done / m_total;
        std::string bar(filled, '#');
        bar.append(barWidth - filled, '-');
        const std::string left = rate > 0 ? Clock2(static_cast<double>(m_total - done) / rate) + " left" : "--:-- left";
        char head[160];
        std::snprintf(head, sizeof head, "[%s] %zu/%zu  %.1f files/s  %s", bar.c_str(), done, m_total, rate,
                      left.c_str());
        std::string line = head;
        // The file in flight, cut from the front to the terminal's width (a wrapped line would
        // not be redrawn in place).
        if (!m_drawing.empty() && done < m_total) {
            const double seconds = std::chrono::duration<double>(Clock::now() - m_since).count();
            const std::string tail = " (" + Clock2(seconds) + ")";
            const std::size_t used = Columns(line) + 2 + Columns(tail) + 1;
            if (width > used)
                line += "  " + LastColumns(m_drawing, width - used) + tail;
        }
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
    }

    std::size_t m_total;
    Clock::time_point m_start;
    bool m_quiet = false;
    bool m_tty = false;
    std::string m_drawing; // printable
    Clock::time_point m_since;
};

} // namespace

// Starts one converter process per slot, each with a pipe for the files it is to draw and one for
// its answers; false (said on standard error) when the system would not.
bool StartConverters(std::vector<Converter>& converters, const std::vector<Job>& jobs, const Settings& settings,
                     const std::string& modulePath)
{
    for (Converter& c : converters) {
        // The child's ends close in this process at the end of the turn.
        platform::Pipe down = platform::Pipe::Open();
        platform::Pipe up = down.Valid() ? platform::Pipe::Open() : platform::Pipe{};
        if (!down.Valid() || !up.Valid()) {
            std::cerr << "glyphora-host convert: " << std::strerror(errno) << '\n';
            return false;
        }
        c.pid = fork();
        if (c.pid == 0) {
            for (Converter& other : converters)
                if (&other != &c) {
                    other.toChild.Reset();
                    other.fromChild.Reset();
                }
            down.write.Reset();
            up.read.Reset();
            ConverterProcess(std::move(down.read), std::move(up.write), jobs, settings, modulePath);
        }
        c.toChild = std::move(down.write);
        c.fromChild = std::move(up.read);
        if (c.pid < 0) {
            std::cerr << "glyphora-host convert: cannot start a converter: " << std::strerror(errno) << '\n';
            return false;
        }
    }
    return true;
}

// Hands the queued files to the converters one at a time, as each answers, until every converter
// has ended; a converter that ends takes only the file it had with it.
class Dispatcher
{
public:
    Dispatcher(std::vector<Job>& jobs, std::vector<Converter>& converters, std::vector<std::size_t> queue,
               Progress& progress, std::size_t done)
        : m_jobs(jobs), m_converters(converters), m_queue(std::move(queue)), m_progress(progress), m_done(done)
    {
    }

    void Run()
    {
        for (Converter& c : m_converters)
            Dispatch(c);
        std::size_t alive = m_converters.size();
        while (alive > 0) {
            if (SignalReceived() != 0 && !m_stopping)
                Stop();
            std::vector<pollfd> fds;
            std::vector<Converter*> owners;
            for (Converter& c : m_converters)
                if (c.fromChild.Valid()) {
                    fds.push_back({c.fromChild.Get(), POLLIN, 0});
                    owners.push_back(&c);
                }
            const int ready = poll(fds.data(), fds.size(), 250);
            if (ready < 0 && errno != EINTR)
                break;
            for (std::size_t k = 0; k < fds.size(); ++k)
                if (fds[k].revents != 0 && !Read(*owners[k]))
                    --alive;
            ShowDrawing();
            m_progress.Tick(m_done);
        }
        // Anything left when every converter is gone.
        while (!m_queue.empty()) {
            Finish(m_queue.back(), false, m_stopping ? kNotStarted : "no converter process was left to draw it");
            m_queue.pop_back();
        }
    }

private:
    // Asked to end: no file more is handed out, and the converters end at once (each removes its
    // temporaries); what they were drawing counts as not converted.
    void Stop()
    {
        m_stopping = true;
        for (Converter& c : m_converters) {
            c.toChild.Reset();
            if (c.fromChild.Valid())
                kill(c.pid, SIGTERM);
        }
    }

    void Dispatch(Converter& c)
    {
        if (m_queue.empty() || m_stopping) {
            c.toChild.Reset();
            return;
        }
        const std::size_t index = m_queue.back();
        m_queue.pop_back();
        const std::string line = std::to_string(index) + "\n";
        if (write(c.toChild.Get(), line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            c.current = index;
            c.since = Clock::now();
        } else
            m_queue.push_back(index);
    }

    void Finish(std::size_t index, bool ok, std::string detail)
    {
        Job& job = m_jobs[index];
        job.ok = ok;
        job.detail = std::move(detail);
        ShowDrawing();
        m_progress.Finished(++m_done, job);
    }

    // Tells the progress line which file has been drawing longest: a slow file is named while it
    // holds the run up.
    void ShowDrawing()
    {
        const Converter* oldest = nullptr;
        for (const Converter& c : m_converters)
            if (c.current && (!oldest || c.since < oldest->since))
                oldest = &c;
        if (oldest)
            m_progress.Drawing(cli::Printable(m_jobs[*oldest->current].display), oldest->since);
        else
            m_progress.Drawing("", Clock::now());
    }

    // Takes what the converter said; false once it has ended.
    bool Read(Converter& c)
    {
        char buffer[4096];
        const ssize_t n = read(c.fromChild.Get(), buffer, sizeof buffer);
        if (n > 0) {
            c.pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = c.pending.find('\n')) != std::string::npos;) {
                const std::string reply = c.pending.substr(0, nl);
                c.pending.erase(0, nl + 1);
                Answered(c, reply);
            }
            return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        // The converter ended: the file it had (if any) fails, the others go on.
        c.fromChild.Reset();
        c.toChild.Reset();
        int status = 0;
        waitpid(c.pid, &status, 0);
        const std::optional<std::size_t> lost = c.current;
        c.current.reset();
        if (lost)
            Finish(*lost, false,
                   m_stopping || SignalReceived() != 0 ? kInterrupted : "the converter process ended unexpectedly");
        return false;
    }

    // One answer, "index<TAB>ok|failed<TAB>detail", for the file the converter has.
    void Answered(Converter& c, const std::string& reply)
    {
        const std::size_t t1 = reply.find('\t'), t2 = reply.find('\t', t1 + 1);
        const std::size_t index = std::strtoul(reply.c_str(), nullptr, 10);
        if (t1 == std::string::npos || t2 == std::string::npos || !c.current || *c.current != index)
            return;
        c.current.reset();
        Finish(index, reply.compare(t1 + 1, t2 - t1 - 1, "ok") == 0, FromOneLine(std::string_view(reply).substr(t2 + 1)));
        Dispatch(c);
    }

    std::vector<Job>& m_jobs;
    std::vector<Converter>& m_converters;
    std::vector<std::size_t> m_queue; // taken from the back
    Progress& m_progress;
    std::size_t m_done;
    bool m_stopping = false;
};

// The closing lines: how many converted, how fast, and each failure with its reason. The
// program's exit status.
int Summarise(const std::vector<Job>& jobs, const Settings& settings, double elapsed)
{
    std::size_t failed = 0, unfinished = 0;
    for (const Job& job : jobs)
        if (!job.ok)
            ++(job.detail == kInterrupted || job.detail == kNotStarted ? unfinished : failed);
    const int signal = SignalReceived();
    if (signal != 0)
        std::printf("interrupted by SIG%s: ", sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
    const std::size_t converted = jobs.size() - failed - unfinished;
    std::printf("converted %zu of %zu files in %.1f s (%.1f files/s) into %s\n", converted, jobs.size(), elapsed,
                elapsed > 0 ? static_cast<double>(converted) / elapsed : 0.0,
                cli::Printable(settings.outDir).c_str());
    if (unfinished != 0)
        std::printf("%zu not converted: the run was interrupted (no partial file was left)\n", unfinished);
    if (failed != 0) {
        std::printf("%zu failed:\n", failed);
        for (const Job& job : jobs)
            if (!job.ok && job.detail != kInterrupted && job.detail != kNotStarted)
                std::printf("  %s: %s\n", cli::Printable(job.display).c_str(), cli::Printable(job.detail).c_str());
    }
    std::fflush(stdout);
    if (signal != 0)
        return 128 + signal;
    return failed == 0 && unfinished == 0 ? 0 : kExitFailed;
}

int RunConvert(const std::vector<std::string>& args, const std::string& modulePath)
{
    Settings settings;
    try {
        settings = Parse(args, modulePath);
    } catch (const UsageError& e) {
        std::cerr << "glyphora-host convert: " << e.what() << '\n' << ConvertUsage();
        return kExitUsage;
    }
    if (settings.help) {
        std::cout << ConvertUsage();
        return 0;
    }
    if (settings.version) {
        std::cout << cli::VersionLine("glyphora-host") << '\n';
        return 0;
    }
    // A converter that ends early must not take the whole run with it.
    signal(SIGPIPE, SIG_IGN);
    // Ctrl-C and SIGTERM wind the run down: the converters remove what they were writing, and
    // the summary says what was done.
    NoteSignals();
    std::error_code ec;
    fs::create_directories(settings.outDir, ec);
    if (!fs::is_directory(settings.outDir)) {
        std::cerr << "glyphora-host convert: cannot make " << cli::Printable(settings.outDir) << ": " << ec.message()
                  << '\n';
        return kExitFailed;
    }
    std::vector<Job> jobs = CollectJobs(settings);
    std::vector<std::size_t> queue;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (!jobs[i].output.empty())
            queue.push_back(i);
    // The largest files first: a long file started last would keep every other slot waiting for
    // it at the end. Taken from the back.
    std::vector<std::uintmax_t> sizes(jobs.size(), 0);
    for (const std::size_t i : queue) {
        std::error_code sizeError;
        const std::uintmax_t size = fs::file_size(jobs[i].input, sizeError);
        sizes[i] = sizeError ? 0 : size;
    }
    std::stable_sort(queue.begin(), queue.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::reverse(queue.begin(), queue.end());

    Progress progress(jobs.size(), settings.quiet);
    std::size_t done = 0;
    for (Job& job : jobs)
        if (job.output.empty())
            progress.Finished(++done, job);

    // Processes rather than threads: each has its own module, so each sets the module's
    // background colour for its own two drawings without waiting for the others.
    std::fflush(nullptr);
    std::vector<Converter> converters(std::min<std::size_t>(settings.jobs, queue.size()));
    if (!StartConverters(converters, jobs, settings, settings.modulePath))
        return kExitFailed;
    Dispatcher(jobs, converters, std::move(queue), progress, done).Run();
    progress.End();
    return Summarise(jobs, settings, progress.Elapsed());
}

} // namespace glyphora::host
