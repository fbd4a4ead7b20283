/*
 * Draws a document through the plug-in module into a raster of the wanted size, and encodes
 * rasters as PNG or BMP. Render reads the file once, then tries RenderResized, which opens a copy
 * whose root has the target size; if that does not apply, it opens the file as it is and averages
 * a covering page down. Transparency comes from one page with the alpha beside it or from two
 * drawings, over black and white. The background travels through a private options store, so
 * SetBackground precedes the decode it is for, and Create prepares that store before loading the
 * module.
 */
#include "PageRenderer.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "InputFile.h"
#include "OpenFailure.h"
#include "RootResize.h"
#include "SafeWrite.h"

namespace glyphora::host {

namespace {

// The module's bitmap limits: a side, and the area.
constexpr std::int32_t kLargestSide = 16384;
// 16384 x 8192 is exactly this area, so a page with one side at the limit can be at most 8192 on
// the other.
constexpr std::int64_t kLargestArea = 134217728;
// The largest page that lays a picture's alpha beside it: the engine's filter holds a few copies
// of it at 4 bytes a pixel.
constexpr std::int64_t kLargestAlphaPage = 4096 * 4096;

// The negated test also sends NaN to 1. The cap keeps the cast within int32, and OverLimitsText
// knows 1000000000 as its mark for "over 10^9". 0.2 gives 1, 2.5 gives 3.
std::int32_t AtLeastOne(double v)
{
    if (!(v >= 1.0))
        return 1;
    if (v > 1e9)
        return 1000000000;
    return static_cast<std::int32_t>(std::lround(v));
}

std::uint8_t ToByte(float v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

bool WriteStore(const std::string& dir, Rgb8 color, std::string& error)
{
    const std::string path = dir + "/glyphora/current-user.reg";
    const std::string partial = path + ".new";
    char value[16];
    // Red goes in the lowest byte: red 255, green 128, blue 0 is written as 000080ff.
    std::snprintf(value, sizeof value, "%08x",
                  static_cast<unsigned>(color.r | (color.g << 8) | (color.b << 16)));
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\Software\\Quelbrin Systems\\PlugIns\\Glyphora]\n"
               "\"BackgroundColor\"=dword:"
            << value << "\n";
        // The stream buffers, so a write error may show only at the flush; the block then closes
        // the file before it is renamed.
        if (!out.flush()) {
            error = "cannot write the private options store: " + std::string(std::strerror(errno));
            return false;
        }
    }
    // Renaming over the old store means a reader finds either the old text or the whole new one.
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        error = "cannot write the private options store: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

std::string WhyItFailed(std::chrono::steady_clock::time_point start, const std::string& otherwise)
{
    const double limit = EngineTimeLimitSeconds();
    // Nine tenths of the limit is already taken for a timeout: with the default 10 s, a failure
    // after 9 s is blamed on the limit, a quicker one on otherwise.
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= 0.9 * limit) {
        char text[96];
        std::snprintf(text, sizeof text, "took longer than the engine's time limit (%g s)", limit);
        return text;
    }
    return otherwise;
}

bool OverBitmapLimits(PixelSize size)
{
    return size.width > kLargestSide || size.height > kLargestSide ||
           static_cast<std::int64_t>(size.width) * size.height > kLargestArea;
}

std::string OverLimitsText(PixelSize size)
{
    const auto side = [](std::int32_t v) { return v >= 1000000000 ? std::string("over 10^9") : std::to_string(v); };
    return "cannot be drawn at " + side(size.width) + " x " + side(size.height) +
           ": over the plug-in's bitmap limits (16384 pixels a side, 134217728 pixels in all)";
}

} // namespace

// w and h are divisors and have to be positive. For Width and Height the named side is returned as
// it was given and only the other is computed.
PixelSize TargetSize(const Sizing& sizing, double w, double h)
{
    switch (sizing.kind) {
    case Sizing::Kind::Fit: {
        // The smaller ratio makes both sides fit: 300 x 100 in a 128 x 128 box gives s = 0.427 and
        // 128 x 43. The min below stops rounding from passing the box.
        const double s = std::min(sizing.width / w, sizing.height / h);
        return {std::min(sizing.width, AtLeastOne(w * s)), std::min(sizing.height, AtLeastOne(h * s))};
    }
    case Sizing::Kind::Width:
        return {sizing.width, AtLeastOne(h * sizing.width / w)};
    case Sizing::Kind::Height:
        return {AtLeastOne(w * sizing.height / h), sizing.height};
    case Sizing::Kind::Zoom:
        return {AtLeastOne(w * sizing.zoom), AtLeastOne(h * sizing.zoom)};
    case Sizing::Kind::Natural:
        break;
    }
    return {AtLeastOne(w), AtLeastOne(h)};
}

std::vector<DibResampler::Tap> DibResampler::Taps(std::int32_t source, std::int32_t target)
{
    // Each output sample is the mean of the source over its footprint, the partly covered source
    // samples weighted by how much of them it covers.
    std::vector<Tap> taps(static_cast<std::size_t>(target));
    // 5 samples to 2 give scale 2.5: output 0 takes samples 0, 1, 2 with weights 0.4, 0.4, 0.2,
    // and output 1 takes 2, 3, 4 with 0.2, 0.4, 0.4. The weights of an output add up to 1, so flat
    // areas keep their value.
    const double scale = static_cast<double>(source) / target;
    for (std::int32_t i = 0; i < target; ++i) {
        const double start = i * scale, end = (i + 1) * scale;
        Tap& tap = taps[static_cast<std::size_t>(i)];
        tap.first = static_cast<std::int32_t>(std::floor(start));
        // ceil(end) - 1 is the last sample touched; the bound keeps rounding in (i + 1) * scale
        // from naming one past the source.
        const auto last = std::min<std::int32_t>(source - 1, static_cast<std::int32_t>(std::ceil(end)) - 1);
        for (std::int32_t s = tap.first; s <= last; ++s) {
            const double covered = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
            tap.weights.push_back(static_cast<float>(covered / scale));
        }
    }
    return taps;
}

DibResampler::DibResampler(const void* block, std::int32_t targetWidth, std::int32_t targetHeight)
{
    DibLayout layout;
    std::string error;
    // The result is not looked at because Compose passes blocks that Decode has accepted as
    // 24-bit. Only a pointer into the block is kept, so the block must outlive the resampler.
    ReadDibLayout(block, layout, error);
    m_pixels = static_cast<const std::uint8_t*>(block) + layout.headerBytes;
    m_stride = layout.stride;
    m_sourceWidth = layout.width;
    m_sourceHeight = static_cast<std::int32_t>(layout.Rows());
    m_targetWidth = targetWidth;
    m_bottomUp = layout.height > 0;
    m_sameSize = m_sourceWidth == targetWidth && m_sourceHeight == targetHeight;
    if (m_sameSize)
        return;
    m_across = Taps(m_sourceWidth, targetWidth);
    m_down = Taps(m_sourceHeight, targetHeight);
    m_line.resize(static_cast<std::size_t>(m_sourceWidth) * 3);
}

// y counts from the top of the picture whichever way the DIB is stored. The source rows are first
// blended into m_line at source width, then that line is averaged across, so the horizontal pass
// runs once per output row. m_line is reused between calls, so one resampler serves one thread at
// a time.
void DibResampler::Row(std::int32_t y, std::vector<float>& rgb)
{
    if (m_sameSize) {
        const std::int32_t stored = m_bottomUp ? m_sourceHeight - 1 - y : y;
        const std::uint8_t* src = m_pixels + static_cast<std::size_t>(stored) * m_stride;
        rgb.resize(static_cast<std::size_t>(m_targetWidth) * 3);
        for (std::int32_t x = 0; x < m_targetWidth; ++x)
            for (int c = 0; c < 3; ++c) // BGR in the DIB, RGB out
                rgb[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = src[x * 3 + 2 - c];
        return;
    }
    std::fill(m_line.begin(), m_line.end(), 0.0f);
    const Tap& v = m_down[static_cast<std::size_t>(y)];
    for (std::size_t k = 0; k < v.weights.size(); ++k) {
        const std::int32_t upright = v.first + static_cast<std::int32_t>(k);
        const std::int32_t stored = m_bottomUp ? m_sourceHeight - 1 - upright : upright;
        const std::uint8_t* src = m_pixels + static_cast<std::size_t>(stored) * m_stride;
        const float weight = v.weights[k];
        for (std::int32_t x = 0; x < m_sourceWidth; ++x) {
            // BGR in the DIB, RGB out.
            float* dst = &m_line[static_cast<std::size_t>(x) * 3];
            dst[0] += weight * src[x * 3 + 2];
            dst[1] += weight * src[x * 3 + 1];
            dst[2] += weight * src[x * 3 + 0];
        }
    }
    rgb.assign(static_cast<std::size_t>(m_targetWidth) * 3, 0.0f);
    for (std::int32_t x = 0; x < m_targetWidth; ++x) {
        const Tap& h = m_across[static_cast<std::size_t>(x)];
        float* dst = &rgb[static_cast<std::size_t>(x) * 3];
        for (std::size_t k = 0; k < h.weights.size(); ++k) {
            const float* src = &m_line[static_cast<std::size_t>(h.first + static_cast<std::int32_t>(k)) * 3];
            for (int c = 0; c < 3; ++c)
                dst[c] += h.weights[k] * src[c];
        }
    }
}

// With c the colour and a the opacity from 0 to 1, black gives b = a*c and white gives w = a*c +
// 255*(1 - a), so w - b is 255 minus alpha in each channel; the mean of three evens out rounding.
// For b = 100, 50, 0 and w = 155, 105, 55 the difference is 55, alpha 200, and the first colour
// 100 * 255 / 200 = 127.5, stored as 128, then 64 and 0.
void RecoverAlpha(const float* b, const float* w, std::uint8_t* px)
{
    const float alpha =
        std::clamp(255.0f - ((w[0] - b[0]) + (w[1] - b[1]) + (w[2] - b[2])) / 3.0f, 0.0f, 255.0f);
    px[3] = ToByte(alpha);
    // A pixel whose alpha rounds to 0 gets colour 0, which also keeps a zero alpha out of the
    // division.
    for (int c = 0; c < 3; ++c)
        px[c] = px[3] == 0 ? 0 : ToByte(b[c] * 255.0f / alpha);
}

namespace {

// A plain array, so that the error handler can fill it without allocating and a longjmp skips no
// destructor. An empty message tells the writers to use their own text.
struct PngFailure
{
    char message[200];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message)
{
    // The text is saved before the jump, as the png struct is destroyed where it lands. libpng
    // requires that this handler not return.
    PngFailure* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: nothing here has a destructor to skip.
bool WritePngTo(std::FILE* file, const Raster& raster, bool intermediate, PngFailure& failure)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    // Any libpng error from here on comes back to this setjmp with a nonzero value and leaves
    // through the same cleanup as a failed info struct.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(raster.width), static_cast<png_uint_32>(raster.height), 8,
                 raster.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // The Sub filter alone makes files within a few per cent of trying every filter on every row
    // (libpng's default) in half the time or less; an intermediate file takes no filter and
    // zlib's fastest compression (on thumbnails a fifth quicker than level 3, for a few per cent
    // more bytes).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, intermediate ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    png_set_compression_level(png, intermediate ? 1 : 6);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.channels);
    for (std::int32_t y = 0; y < raster.height; ++y)
        png_write_row(png, raster.pixels.data() + static_cast<std::size_t>(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool WriteRasterPng(const std::string& path, const Raster& raster, std::string& error, bool intermediate)
{
    WholeFile file;
    if (!file.Open(path, error))
        return false;
    PngFailure failure{};
    if (!WritePngTo(file.Stream(), raster, intermediate, failure)) {
        error = failure.message[0] != '\0' ? failure.message : "libpng failed";
        return false;
    }
    return file.Commit(error, !intermediate);
}

bool EncodeRasterPng(const Raster& raster, std::vector<std::uint8_t>& png, std::string& error, bool intermediate)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    PngFailure failure{};
    const bool written = WritePngTo(stream, raster, intermediate, failure);
    // buffer and size are final only after the stream is flushed or closed, so the copy waits for
    // fclose. The buffer is malloc memory owned here and is freed on success and failure alike.
    const bool closed = std::fclose(stream) == 0;
    if (written && closed)
        png.assign(buffer, buffer + size);
    std::free(buffer);
    if (!written || !closed) {
        error = failure.message[0] != '\0' ? failure.message : "libpng failed";
        return false;
    }
    return true;
}

bool WriteRasterBmp(const std::string& path, const Raster& raster, std::string& error)
{
    if (raster.channels != 3) {
        error = "BMP output is 24-bit and takes no transparency";
        return false;
    }
    // Rounds the row up to a multiple of 4: 5 pixels are 15 bytes, and 15 + 3 with the low two
    // bits cleared is 16. The padding stays zero from the vector.
    const std::size_t stride = (static_cast<std::size_t>(raster.width) * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> block(sizeof(BITMAPINFOHEADER) + stride * static_cast<std::size_t>(raster.height));
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = raster.width;
    header.biHeight = raster.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    std::memcpy(block.data(), &header, sizeof header);
    for (std::int32_t y = 0; y < raster.height; ++y) {
        std::uint8_t* dst = block.data() + sizeof header + static_cast<std::size_t>(raster.height - 1 - y) * stride;
        const std::uint8_t* src = &raster.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(raster.width) * 3];
        for (std::int32_t x = 0; x < raster.width; ++x) {
            dst[x * 3 + 0] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3 + 0];
        }
    }
    DibLayout layout;
    return ReadDibLayout(block.data(), layout, error) && WriteBmp(path, block.data(), layout, error);
}

std::unique_ptr<PageRenderer> PageRenderer::Create(const std::string& modulePath, std::string& error)
{
    std::unique_ptr<PageRenderer> renderer(new PageRenderer);
    // In memory where there is a place for it: making and removing the folder on a disk can wait
    // on its journal for milliseconds, which a one-file host (a thumbnailer) pays on every file.
    // The user's runtime folder first, then $TMPDIR when it is set; else /dev/shm (GNOME's
    // thumbnail sandbox shows no runtime folder, but a /dev of memory of its own), then /tmp.
    const auto absolute = [](const char* variable) -> const char* {
        const char* place = std::getenv(variable);
        return place != nullptr && *place == '/' ? place : nullptr;
    };
    std::vector<std::string> places;
    if (const char* runtime = absolute("XDG_RUNTIME_DIR"))
        places.emplace_back(runtime);
    if (const char* tmp = absolute("TMPDIR")) {
        places.emplace_back(tmp);
    } else {
        places.emplace_back("/dev/shm");
        places.emplace_back("/tmp");
    }
    std::string pattern;
    {
        const SignalsHeld held; // made and registered as one step
        int why = 0;
        for (const std::string& place : places) {
            // mkdtemp overwrites the X's in pattern, so the template is built anew for each place
            // and afterwards holds the folder's real name.
            pattern = place + "/glyphora-options-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) {
                why = 0;
                break;
            }
            why = errno;
        }
        // places has at least one entry, so why is 0 only when a folder was made; otherwise it is
        // the last place's error.
        if (why != 0) {
            error = "cannot make a private options folder in " + places.back() + ": " + std::strerror(why);
            return nullptr;
        }
        renderer->m_configDir = pattern;
        renderer->m_configSlot = ScratchPaths::Register(pattern); // removed too when a signal ends the program
    }
    // ec is not looked at: without the folder WriteStore cannot open its file and reports that.
    std::error_code ec;
    std::filesystem::create_directory(pattern + "/glyphora", ec);
    // From here on each failure drops renderer, and its destructor removes the folder. White is
    // written and noted in m_current, so a first SetBackground to white needs no reload.
    if (!WriteStore(pattern, Rgb8{255, 255, 255}, error))
        return nullptr;
    renderer->m_current = Rgb8{255, 255, 255};
    // Has to be set before the module is loaded and initialised, or its options lookup could go to
    // the user's own configuration. The variable holds for the whole process.
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    renderer->m_module = PlugInModule::Load(modulePath, error);
    if (!renderer->m_module) {
        error = "cannot load module " + modulePath + ": " + error;
        return nullptr;
    }
    IDP_InitParams init{};
    if (const std::int32_t rc = renderer->m_module->Api().Init(&init); rc != IDP_OK) {
        error = "IDP_Init returned " + DescribeResult(rc);
        return nullptr;
    }
    return renderer;
}

PageRenderer::~PageRenderer()
{
    // The module goes first, while its options folder still exists. The folder is unregistered
    // last, so a signal during the removal still finds it on the list.
    m_module.reset();
    if (!m_configDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_configDir, ec);
        ScratchPaths::Unregister(m_configSlot);
    }
}

bool PageRenderer::SetBackground(Rgb8 color, std::string& error)
{
    if (m_current && m_current->r == color.r && m_current->g == color.g && m_current->b == color.b)
        return true;
    // Forgotten until both steps succeed: after a failed write or reload the module's colour is
    // uncertain, and the next call must not take the shortcut above.
    m_current.reset();
    if (!WriteStore(m_configDir, color, error))
        return false;
    if (const std::int32_t rc = m_module->Api().ReloadOptions(); rc != IDP_OK) {
        error = "ReloadOptions returned " + DescribeResult(rc);
        return false;
    }
    m_current = color;
    return true;
}

bool PageRenderer::Decode(DecodeImg* image, std::int32_t mode, PixelSize request, OwnedBlock& block,
                          std::string& error)
{
    IDP_DecodeParams params{};
    params.requestedWidth = request.width;
    params.requestedHeight = request.height;
    params.decodeMode = mode;
    IDP_DecodeResult result{};
    const auto drawing = std::chrono::steady_clock::now();
    const std::int32_t rc = m_module->Api().PageDecode(image, &params, &result);
    // Owned before rc is looked at, so a bitmap returned with an error is freed too. An earlier
    // page in block is released here.
    block.reset(result.bitmap);
    if (rc != IDP_OK) {
        error = "IDP_PageDecode returned " + DescribeResult(rc);
        return false;
    }
    DibLayout layout;
    if (!block) {
        error = WhyItFailed(drawing, "the picture could not be drawn (over the plug-in's size or memory limits)");
        return false;
    }
    // DibResampler steps 3 bytes per pixel, so anything but 24 bits is refused here.
    if (!ReadDibLayout(block.get(), layout, error) || layout.bitCount != 24) {
        error = "the module gave an unusable bitmap" + (error.empty() ? "" : ": " + error);
        return false;
    }
    return true;
}

namespace {

// The page composited over the target size: RGB from one drawing, or RGBA recovered from a
// drawing over black and one over white.
void Compose(const OwnedBlock& first, const OwnedBlock& second, bool blackFirst, PixelSize target, Raster& out)
{
    out.width = target.width;
    out.height = target.height;
    out.channels = second ? 4 : 3;
    out.pixels.resize(static_cast<std::size_t>(target.width) * static_cast<std::size_t>(target.height) *
                      static_cast<std::size_t>(out.channels));
    DibResampler overFirst(first.get(), target.width, target.height);
    std::optional<DibResampler> overSecond;
    if (second)
        overSecond.emplace(second.get(), target.width, target.height);
    std::vector<float> rowFirst, rowSecond;
    for (std::int32_t y = 0; y < target.height; ++y) {
        std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(target.width) *
                                        static_cast<std::size_t>(out.channels)];
        overFirst.Row(y, rowFirst);
        if (!overSecond) {
            std::transform(rowFirst.begin(), rowFirst.end(), dst, ToByte);
            continue;
        }
        overSecond->Row(y, rowSecond);
        // Passes may put either colour first; RecoverAlpha needs black before white, as swapped
        // rows would give the difference the wrong sign.
        const std::vector<float>& black = blackFirst ? rowFirst : rowSecond;
        const std::vector<float>& white = blackFirst ? rowSecond : rowFirst;
        for (std::int32_t x = 0; x < target.width; ++x)
            RecoverAlpha(&black[static_cast<std::size_t>(x) * 3], &white[static_cast<std::size_t>(x) * 3], dst + x * 4);
    }
}

// Row count without the sign, so sizes compare the same for bottom-up and top-down pages. The
// block has to be one that Decode accepted.
PixelSize Covers(const OwnedBlock& block)
{
    DibLayout layout;
    std::string ignored;
    ReadDibLayout(block.get(), layout, ignored);
    return PixelSize{layout.width, static_cast<std::int32_t>(layout.Rows())};
}

} // namespace

bool PageRenderer::Open(const std::string& path, const std::vector<BYTE>& data, OpenedImage& image,
                        IDP_ImageInfo& info, std::string& error)
{
    const PlugInExports& api = m_module->Api();
    FetchLog log;
    const auto opening = std::chrono::steady_clock::now();
    // In place before the open, because the reason is spoken while it runs. A new object per open
    // starts empty, so no Clear is needed.
    const OpenDiagnostics diagnostics(*m_module);
    if (const std::int32_t rc = OpenFromMemory(api, Utf8ToUtf16(path), data, log, image);
        rc != IDP_OK || !image) {
        const std::string reason = diagnostics.EngineReason();
        // Three cases: another code than IDP_ERR_CANNOT_OPEN is named as it is; an engine reason,
        // if there is one, is explained; without one, the elapsed time may point to a timeout
        // before the bytes are blamed.
        error = rc != IDP_ERR_CANNOT_OPEN ? "IDP_OpenImageW returned " + DescribeResult(rc)
                : reason.empty() ? WhyItFailed(opening, ExplainOpenFailure(data, reason, EngineTimeLimitSeconds()))
                                 : ExplainOpenFailure(data, reason, EngineTimeLimitSeconds());
        return false;
    }
    if (const std::int32_t rc = api.GetImageInfo(image.Get(), &info); rc != IDP_OK) {
        error = "IDP_GetImageInfo returned " + DescribeResult(rc);
        return false;
    }
    if (info.width <= 0 || info.height <= 0) {
        error = "the picture has no size (" + std::to_string(info.width) + " x " + std::to_string(info.height) + ")";
        return false;
    }
    return true;
}

bool PageRenderer::DrawCovering(DecodeImg* image, const IDP_ImageInfo& info, PixelSize& target, std::int32_t& mode,
                                OwnedBlock& block, std::string& error, std::string* note)
{
    // The smallest page the module offers at or above the target: the request rule gives one
    // that covers the request when the picture is larger; otherwise the box rule's enlargement.
    const PixelSize request = target;
    // mode goes back to the caller, which draws its second background with the same mode and
    // request so that both pages match.
    mode = 0;
    if (target.width <= info.width && target.height <= info.height) {
        if (!Decode(image, mode, request, block, error))
            return false;
        const PixelSize got = Covers(block);
        if (got.width >= target.width && got.height >= target.height)
            return true;
    }
    mode = 1;
    if (!Decode(image, mode, request, block, error))
        return false;
    const PixelSize got = Covers(block);
    // A 200 x 100 picture asked for at 1000 x 500 whose page is only 800 x 400 gets target 800 x
    // 400 unless m_exactSize is set, so nothing is scaled up from the page.
    if (got.width < target.width || got.height < target.height) {
        if (m_exactSize) {
            error = "cannot be drawn at " + std::to_string(target.width) + " x " + std::to_string(target.height) +
                    ": the plug-in draws this picture at most " + std::to_string(got.width) + " x " +
                    std::to_string(got.height) + " (its root cannot be given another size)";
            return false;
        }
        // The module draws no larger: the largest size of the same rule that fits in what it gave.
        target = TargetSize(Sizing{Sizing::Kind::Fit, got.width, got.height, 1.0}, info.width, info.height);
        if (note)
            *note = "drawn at " + std::to_string(target.width) + " x " + std::to_string(target.height) +
                    ", the largest the plug-in draws this picture";
    }
    return true;
}

// Callers recognise the black pass by its red value of 0, so the two colours must differ there.
// With a given background one opaque pass is enough.
std::vector<Rgb8> PageRenderer::Passes(const std::optional<Rgb8>& background) const
{
    if (background)
        return {*background};
    // The colour already set first: one store write per file, not two.
    return m_current && m_current->r == 0 ? std::vector<Rgb8>{{0, 0, 0}, {255, 255, 255}}
                                          : std::vector<Rgb8>{{255, 255, 255}, {0, 0, 0}};
}

PageRenderer::Outcome PageRenderer::RenderResized(const std::string& path, const std::vector<BYTE>& data,
                                                  const Sizing& sizing, const std::optional<Rgb8>& background,
                                                  Raster& out, std::string& error)
{
    const std::optional<ResizableRoot> root = ResizableRoot::Scan(data);
    if (!root)
        return Outcome::NotTried;
    // The size the module reports for the file as it is: its own, truncated.
    const auto own = [](double v) { return static_cast<std::int32_t>(static_cast<float>(v)); };
    // For example 100.7 becomes 100; going through float first turns 99.9999999 into 100 rather
    // than 99.
    const PixelSize natural{own(root->Width()), own(root->Height())};
    const PixelSize target = TargetSize(sizing, natural.width, natural.height);
    // At its own size the file is drawn as it is; beyond the module's bitmap limits it cannot be
    // drawn as asked (the box's largest page stands in where a smaller picture will do).
    if (target.width == natural.width && target.height == natural.height)
        return Outcome::NotTried;
    if (OverBitmapLimits(target)) {
        if (!m_exactSize)
            return Outcome::NotTried;
        error = OverLimitsText(target);
        return Outcome::Failed;
    }

    // The doubled page must keep to the side limit, so the target may be 8192 wide at most, and to
    // 16777216 pixels: a square picture gets this way up to 2896 x 2896.
    if (!background && m_alphaPages && 2 * std::int64_t{target.width} <= kLargestSide &&
        2 * std::int64_t{target.width} * target.height <= kLargestAlphaPage) {
        if (const std::optional<std::vector<BYTE>> page = root->AlphaPage(data, target.width, target.height)) {
            const Outcome outcome = RenderAlphaPage(path, *page, target, out, error);
            if (outcome != Outcome::NotTried)
                return outcome;
            error.clear();
        }
    }

    OpenedImage image;
    IDP_ImageInfo info{};
    const auto opening = std::chrono::steady_clock::now();
    if (!Open(path, root->Resized(data, target.width, target.height), image, info, error)) {
        // Another open of the file as it is would only wait for the time limit once more.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count() >=
            0.9 * EngineTimeLimitSeconds())
            return Outcome::Failed;
        return Outcome::NotTried;
    }
    if (info.width != target.width || info.height != target.height)
        return Outcome::NotTried; // the module read the root another way: the file as it is, then
    // The request rule never enlarges, and the picture is now exactly the target: one page at
    // the output size per background.
    const std::vector<Rgb8> passes = Passes(background);
    // With one pass drawn[1] stays empty, which makes Compose produce RGB.
    OwnedBlock drawn[2];
    for (std::size_t i = 0; i < passes.size(); ++i) {
        // The colour has to be set before the decode, which takes it from the module's options.
        if (!SetBackground(passes[i], error) || !Decode(image.Get(), 0, target, drawn[i], error))
            return Outcome::Failed;
        const PixelSize got = Covers(drawn[i]);
        if (got.width != target.width || got.height != target.height) {
            error = "the module drew " + std::to_string(got.width) + " x " + std::to_string(got.height) + " for " +
                    std::to_string(target.width) + " x " + std::to_string(target.height);
            return Outcome::Failed;
        }
    }
    // The pages belong to the host, so the document can be closed before the output raster is
    // allocated.
    image.Close();
    Compose(drawn[0], drawn[1], passes[0].r == 0, target, out);
    return Outcome::Done;
}

PageRenderer::Outcome PageRenderer::RenderAlphaPage(const std::string& path, const std::vector<BYTE>& page,
                                                    PixelSize target, Raster& out, std::string& error)
{
    OpenedImage image;
    IDP_ImageInfo info{};
    // The page is twice as wide: the picture over black on the left, its alpha as grey on the
    // right. One drawing thus replaces two.
    const PixelSize both{2 * target.width, target.height};
    const auto opening = std::chrono::steady_clock::now();
    if (!Open(path, page, image, info, error)) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count() >=
            0.9 * EngineTimeLimitSeconds())
            return Outcome::Failed;
        return Outcome::NotTried;
    }
    if (info.width != both.width || info.height != both.height)
        return Outcome::NotTried;
    // The page is opaque black under the picture: the colour the module is set to does not show.
    OwnedBlock drawn;
    if (!Decode(image.Get(), 0, both, drawn, error))
        return Outcome::Failed;
    const PixelSize got = Covers(drawn);
    // A page of another size cannot be split in the middle; NotTried lets RenderResized go on with
    // two drawings.
    if (got.width != both.width || got.height != both.height)
        return Outcome::NotTried;
    image.Close();
    // Over black the picture's colour is its premultiplied colour; its alpha is the grey beside it.
    DibLayout layout;
    ReadDibLayout(drawn.get(), layout, error);
    const std::uint8_t* pixels = static_cast<const std::uint8_t*>(drawn.get()) + layout.headerBytes;
    out.width = target.width;
    out.height = target.height;
    out.channels = 4;
    out.pixels.resize(static_cast<std::size_t>(target.width) * static_cast<std::size_t>(target.height) * 4);
    for (std::int32_t y = 0; y < target.height; ++y) {
        const std::int32_t stored = layout.height > 0 ? target.height - 1 - y : y;
        const std::uint8_t* row = pixels + static_cast<std::size_t>(stored) * layout.stride;
        // The right half begins target.width pixels of 3 bytes into the row, and pixel x of both
        // halves belongs together.
        const std::uint8_t* alphas = row + static_cast<std::size_t>(target.width) * 3;
        std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(target.width) * 4];
        for (std::int32_t x = 0; x < target.width; ++x, dst += 4) {
            const unsigned alpha = alphas[x * 3];
            dst[3] = static_cast<std::uint8_t>(alpha);
            if (alpha == 255) { // most pixels: the colour as it is, without three divisions
                dst[0] = row[x * 3 + 2];
                dst[1] = row[x * 3 + 1];
                dst[2] = row[x * 3];
                continue;
            }
            for (int c = 0; c < 3; ++c) { // BGR in the DIB
                const unsigned premultiplied = row[x * 3 + 2 - c];
                // Undoes the premultiplication, rounded to nearest: 100 at alpha 200 gives (25500
                // + 100) / 200 = 128. The min is needed because the halves are rounded apart: 51
                // at alpha 50 would give 260.
                dst[c] = alpha == 0 ? 0
                                    : static_cast<std::uint8_t>(std::min(255u, (premultiplied * 255 + alpha / 2) / alpha));
            }
        }
    }
    return Outcome::Done;
}

bool PageRenderer::Render(const std::string& path, const Sizing& sizing, const std::optional<Rgb8>& background,
                          Raster& out, std::string& error, std::string* note)
{
    std::vector<BYTE> data;
    // Nothing over the plug-in's limit is worth reading into memory.
    if (!ReadRegularFile(path, data, error, kLargestDocumentBytes)) {
        // The size is asked for again only to word that one case better; for any other cause the
        // text from ReadRegularFile stays.
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec && size > kLargestDocumentBytes) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "cannot be opened: %.1f MiB, over the plug-in's %zu MiB limit for a document",
                          static_cast<double>(size) / (1u << 20), kLargestDocumentBytes >> 20);
            error = text;
        }
        return false;
    }
    if (m_resizeRoots) {
        switch (RenderResized(path, data, sizing, background, out, error)) {
        case Outcome::Done:
            return true;
        case Outcome::Failed:
            return false;
        case Outcome::NotTried:
            error.clear();
            break;
        }
    }
    // The file as it is: the module's pages at its request rule or its box, area-averaged to the
    // target.
    OpenedImage image;
    IDP_ImageInfo info{};
    if (!Open(path, data, image, info, error))
        return false;
    PixelSize target = TargetSize(sizing, info.width, info.height);
    // Without m_exactSize an oversized target is let through, and DrawCovering lowers it to what
    // the module can draw.
    if (m_exactSize && OverBitmapLimits(target)) {
        error = OverLimitsText(target);
        return false;
    }
    const std::vector<Rgb8> passes = Passes(background);
    if (!SetBackground(passes[0], error))
        return false;
    // DrawCovering may shrink target; the second drawing has to ask for the same size as the
    // first, hence the copy.
    const PixelSize request = target;
    std::int32_t mode = 0;
    OwnedBlock first;
    if (!DrawCovering(image.Get(), info, target, mode, first, error, note))
        return false;
    OwnedBlock second;
    if (passes.size() == 2) {
        if (!SetBackground(passes[1], error) || !Decode(image.Get(), mode, request, second, error))
            return false;
        // Both pages are resampled to target, and black and white samples must cover the same
        // spots. A smaller second page would be scaled up and falsify the alpha.
        if (Covers(second).width < target.width || Covers(second).height < target.height) {
            error = "the second drawing came out at another size";
            return false;
        }
    }
    image.Close();
    Compose(first, second, passes[0].r == 0, target, out);
    return true;
}

} // namespace glyphora::host
