// Draws a page at a size of the caller's choosing, with or without its own transparency, while
// driving the module through its exports only. The document is handed over with its root sized
// to the target (RootResize.h), so the module draws the page at the output size; a root that
// cannot be rewritten falls back to the module's own pages (its request rule, or its box
// enlargement) area-averaged to the target. The module always composites over its background
// colour option, so a transparent page is drawn once in a page that lays its alpha beside it on
// a black of its own (ResizableRoot::AlphaPage), or else decoded over black and over white (the
// option set in a private options store between the two) and alpha recovered from the difference.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PackedDib.h"
#include "PlugInModule.h"

namespace glyphora::host {

// Pixels upright, RGB or RGBA (straight alpha), 8 bits per channel.
struct Raster
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    int channels = 3;
    std::vector<std::uint8_t> pixels;
};

struct Rgb8
{
    std::uint8_t r = 255, g = 255, b = 255;
};

// The size asked for; the picture's own proportions are always kept.
struct Sizing
{
    enum class Kind { Natural, Fit, Width, Height, Zoom };
    Kind kind = Kind::Natural;
    std::int32_t width = 0;  // Fit, Width
    std::int32_t height = 0; // Fit, Height
    double zoom = 1.0;       // Zoom
};

// The output size for a picture of natural size w x h; each side at least 1.
struct PixelSize
{
    std::int32_t width = 0;
    std::int32_t height = 0;
};
PixelSize TargetSize(const Sizing& sizing, double naturalWidth, double naturalHeight);

// Area-averaged (box-filtered) resampling of a packed 24-bit DIB to a smaller or equal size, one
// upright row at a time (so a large page never needs a second copy at float precision).
class DibResampler
{
public:
    DibResampler(const void* block, std::int32_t targetWidth, std::int32_t targetHeight);
    // Row y of the target as RGB, channel values 0..255.
    void Row(std::int32_t y, std::vector<float>& rgb);

private:
    struct Tap
    {
        std::int32_t first = 0;
        std::vector<float> weights;
    };
    static std::vector<Tap> Taps(std::int32_t source, std::int32_t target);

    const std::uint8_t* m_pixels = nullptr;
    std::size_t m_stride = 0;
    std::int32_t m_sourceWidth = 0, m_sourceHeight = 0, m_targetWidth = 0;
    bool m_bottomUp = true;
    bool m_sameSize = false; // rows copied as they are
    std::vector<Tap> m_across, m_down;
    std::vector<float> m_line;
};

// One pixel over black and over white (RGB) to straight RGBA; an opaque pixel comes out exactly
// as drawn.
void RecoverAlpha(const float* overBlack, const float* overWhite, std::uint8_t* rgba);

// intermediate: a file the caller reads back and stores in its own way (a thumbnail, which the
// file manager re-encodes into its cache), written for speed rather than size and not flushed to
// disk (it is still renamed into place whole).
bool WriteRasterPng(const std::string& path, const Raster& raster, std::string& error, bool intermediate = false);
bool WriteRasterBmp(const std::string& path, const Raster& raster, std::string& error);
// The PNG file's bytes, in memory.
bool EncodeRasterPng(const Raster& raster, std::vector<std::uint8_t>& png, std::string& error, bool intermediate);

class PageRenderer
{
public:
    // Points XDG_CONFIG_HOME at a new private folder (before the module is loaded, so the module
    // reads its options there and never the user's), loads the module and initialises it. Null with
    // the reason in error.
    static std::unique_ptr<PageRenderer> Create(const std::string& modulePath, std::string& error);
    ~PageRenderer();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    // Renders the first page of the file at path. background empty: the picture's own
    // transparency is kept (RGBA); else composited over it (RGB). note is set when the output is
    // smaller than asked because the module draws no larger.
    bool Render(const std::string& path, const Sizing& sizing, const std::optional<Rgb8>& background,
                Raster& out, std::string& error, std::string* note = nullptr);

    // Off: every file is handed over as it is (what a root that cannot be rewritten gets), to
    // compare the two ways.
    void SetResizeRoots(bool on) { m_resizeRoots = on; }
    // On: a size the module cannot draw (past its bitmap limits, or larger than it draws a picture
    // whose root cannot be resized) fails the file; off, the largest picture it draws stands in.
    void SetExactSize(bool on) { m_exactSize = on; }
    // Off: a resized picture's transparency comes from two drawings (over black and over white)
    // rather than from the one drawing of its alpha page.
    void SetAlphaPages(bool on) { m_alphaPages = on; }

private:
    enum class Outcome { Done, Failed, NotTried };

    PageRenderer() = default;
    // Black and white in the order that starts with the colour already set, or the background.
    std::vector<Rgb8> Passes(const std::optional<Rgb8>& background) const;
    // The file with its root sized to the target, drawn at that size; NotTried when its root
    // cannot be rewritten or the module does not take the rewritten root as meant.
    Outcome RenderResized(const std::string& path, const std::vector<BYTE>& data, const Sizing& sizing,
                          const std::optional<Rgb8>& background, Raster& out, std::string& error);
    // The picture with its alpha beside it (ResizableRoot::AlphaPage), drawn once, over its own black.
    Outcome RenderAlphaPage(const std::string& path, const std::vector<BYTE>& page, PixelSize target, Raster& out,
                            std::string& error);
    bool SetBackground(Rgb8 color, std::string& error);
    bool Decode(DecodeImg* image, std::int32_t mode, PixelSize request, OwnedBlock& block,
                std::string& error);
    // Opens the document and reads its size; false with the reason when it has none.
    bool Open(const std::string& path, const std::vector<BYTE>& data, OpenedImage& image, IDP_ImageInfo& info,
              std::string& error);
    // The first drawing, at the smallest page at or above target (which shrinks, keeping its
    // shape, when the module draws no larger); the decode mode it took.
    bool DrawCovering(DecodeImg* image, const IDP_ImageInfo& info, PixelSize& target, std::int32_t& mode,
                      OwnedBlock& block, std::string& error, std::string* note);

    std::string m_configDir;
    int m_configSlot = -1;
    std::unique_ptr<PlugInModule> m_module;
    std::optional<Rgb8> m_current;
    bool m_resizeRoots = true;
    bool m_alphaPages = true;
    bool m_exactSize = false;
};

} // namespace glyphora::host
