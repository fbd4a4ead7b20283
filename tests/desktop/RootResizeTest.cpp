// Documents handed to the module with their root sized to the target: which roots are rewritten,
// that the module reads the rewritten root as the target size and the picture's own size as the
// host does, and that the picture drawn at the target is the one the module's own pages give
// when area-averaged to it. The module comes from GLYPHORA_MODULE (set by the test registration).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PageRenderer.h"
#include "RootResize.h"

namespace {

using namespace glyphora::host;
namespace fs = std::filesystem;

std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

std::vector<BYTE> Gzip(const std::vector<BYTE>& plain)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<BYTE> out(deflateBound(&s, static_cast<uLong>(plain.size())) + 32);
    s.next_in = const_cast<Bytef*>(plain.data());
    s.avail_in = static_cast<uInt>(plain.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Flat areas placed in percentages of whatever the root's user space is, so that at the sizes
// drawn here every edge falls on a pixel edge: the quarter at the top left green, the rest of the
// left half red, the right half blue at half opacity; and one in user units, black at the top
// right, from the user space's width (a percentage alone would not tell whether the user space
// is where it was).
std::string Body(double user)
{
    const std::string x = std::to_string(user * 0.75), side = std::to_string(user * 0.125);
    return "<rect width='50%' height='100%' fill='#ff0000'/>"
           "<rect x='50%' width='50%' height='100%' fill='#0000ff' fill-opacity='0.5'/>"
           "<rect width='25%' height='50%' fill='#00ff00'/>"
           "<rect x='" + x + "' width='" + side + "' height='" + side + "' fill='#000000'/>";
}

std::string Svg(const std::string& attributes, double user = 40, const std::string& prolog = "",
                const std::string& more = "")
{
    return prolog + "<svg xmlns='http://www.w3.org/2000/svg' " + attributes + ">" + Body(user) + more + "</svg>";
}

struct Form
{
    const char* what;
    std::vector<BYTE> bytes;
    bool rewritten;        // else the file is drawn as it is
    double width, height;  // the picture's own size, when rewritten
    bool enlarged = false; // also compared enlarged (through the module's box: costly)
    int tolerance = 3;     // pixels whose edges fall inside them at the target differ more
};

std::vector<Form> Forms()
{
    const std::string doctype = "<?xml version='1.0' encoding='ISO-8859-1'?>\n<!-- a > comment -->\n"
                                "<!DOCTYPE svg [ <!ENTITY e \"a]>b\"> <!-- ]> --> <?pi ]>?> ]>\n";
    return {
        {"px, no viewBox", Bytes(Svg("width='40' height='20'")), true, 40, 20, true},
        {"px units and a viewBox", Bytes(Svg("width='40px' height='20px' viewBox='0 0 400 200'", 400)), true, 40, 20},
        {"mm, no viewBox", Bytes(Svg("width='12.7mm' height='6.35mm'", 48)), true, 48, 24, true},
        {"in and pt", Bytes(Svg("width='0.5in' height='18pt'", 48)), true, 48, 24},
        {"no width or height", Bytes(Svg("viewBox='0,0 40,20'")), true, 40, 20, true},
        {"100 % of the viewBox", Bytes(Svg("width='100%' height='100%' viewBox='10 10 40 20'")), true, 40, 20},
        {"the same share of the viewBox", Bytes(Svg("width='50%' height=\"50%\" viewBox='0 0 40 20'")), true, 40, 20},
        {"a viewBox of another shape, sliced",
         Bytes(Svg("width='40' height='20' viewBox='0 0 20 20' preserveAspectRatio='xMinYMin slice'", 20)), true, 40, 20, true},
        {"a viewBox of another shape, met at the right",
         Bytes(Svg("width='40' height='20' viewBox='0 0 20 20' preserveAspectRatio='xMaxYMid'", 20)), true, 40, 20, true},
        // At 20 pixels wide its shape is 20 x 6.7, drawn 20 x 7: filled, as the module's page scaled.
        {"a viewBox of the picture's shape, not a whole number of pixels at the target",
         Bytes(Svg("width='30' height='10' viewBox='0 0 30 10'", 30)), true, 30, 10, false, 96},
        {"stretched", Bytes(Svg("width='40' height='20' viewBox='0 0 20 20' preserveAspectRatio='none'", 20)), true, 40, 20},
        {"odd quoting and white space", Bytes(Svg("\n\twidth =\t'40'\r\n height= \"20\" ")), true, 40, 20},
        {"character references", Bytes(Svg("width='4&#48;' height='&#x32;0'")), true, 40, 20},
        {"prolog, DOCTYPE with an internal subset", Bytes(Svg("width='40' height='20'", 40, doctype)), true, 40, 20},
        {"a byte-order mark", Bytes("\xEF\xBB\xBF" + Svg("width='40' height='20'")), true, 40, 20},
        {"a prefixed root",
         Bytes("<s:svg xmlns:s='http://www.w3.org/2000/svg' width='40' height='20'><s:rect width='50%' height='100%' "
               "fill='#ff0000'/><s:rect x='50%' width='50%' height='100%' fill='#0000ff' fill-opacity='0.5'/>"
               "<s:rect width='25%' height='50%' fill='#00ff00'/><s:rect x='30' width='5' height='5'/></s:svg>"),
         true, 40, 20},
        {"compressed", Gzip(Bytes(Svg("width='40' height='20'"))), true, 40, 20},
        // What is under the picture must stay transparency to it, however it is drawn.
        {"a blend mode against what is under the picture",
         Bytes(Svg("width='40' height='20'", 40, "",
                   "<rect x='10' width='20' height='10' fill='#ffff00' style='mix-blend-mode:difference'/>")),
         true, 40, 20},
        // Drawn as they are.
        {"a transform on the root", Bytes(Svg("width='40' height='20' transform='translate(4 0)'")), false, 0, 0},
        {"a size in its style", Bytes(Svg("width='40' height='20' style='width: 80px'")), false, 0, 0},
        {"100 % wide and in mm high", Bytes(Svg("width='100%' height='10mm' viewBox='0 0 40 20'")), false, 0, 0},
        {"white space around a length", Bytes(Svg("width='40' height='20 '")), false, 0, 0},
        {"em", Bytes(Svg("width='2em' height='1em' viewBox='0 0 40 20'")), false, 0, 0},
        {"an entity of the DOCTYPE", Bytes(Svg("width='&w;' height='20' viewBox='0 0 40 20'", 40, "<!DOCTYPE svg [<!ENTITY w '40'>]>")), false, 0, 0},
        {"UTF-16", [] {
             std::vector<BYTE> b{0xFF, 0xFE};
             for (char c : Svg("width='40' height='20'"))
                 b.insert(b.end(), {static_cast<BYTE>(c), 0});
             return b;
         }(), false, 0, 0},
        {"gzip with bytes after it", [] {
             std::vector<BYTE> b = Gzip(Bytes(Svg("width='40' height='20'")));
             b.insert(b.end(), {'x', 'y'});
             return b;
         }(), false, 0, 0},
        {"a viewBox that disables drawing", Bytes(Svg("width='40' height='20' viewBox='0 0 0 20'")), false, 0, 0},
    };
}

class RootResize : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const char* module = std::getenv("GLYPHORA_MODULE");
        ASSERT_NE(module, nullptr) << "GLYPHORA_MODULE is not set";
        std::string error;
        s_renderer = PageRenderer::Create(module, error).release();
        ASSERT_NE(s_renderer, nullptr) << error;
        s_renderer->SetResizeRoots(false);
        s_dir = fs::temp_directory_path() / ("root-resize-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
    }
    static void TearDownTestSuite()
    {
        delete s_renderer;
        s_renderer = nullptr;
        std::error_code ec;
        fs::remove_all(s_dir, ec);
    }

    static std::string Write(const std::string& name, const std::vector<BYTE>& bytes)
    {
        const std::string path = (s_dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Drawn by the module as the file is (its own pages, area-averaged to the size): with alpha,
    // or over a background.
    static Raster Draw(const std::string& path, const Sizing& sizing, const std::optional<Rgb8>& background = {})
    {
        Raster out;
        std::string error;
        EXPECT_TRUE(s_renderer->Render(path, sizing, background, out, error)) << path << ": " << error;
        return out;
    }

    static PageRenderer* s_renderer;
    static fs::path s_dir;
};

PageRenderer* RootResize::s_renderer = nullptr;
fs::path RootResize::s_dir;

// The largest difference of channels between two rasters of the same kind, premultiplied when
// they have alpha (the colour of a clear pixel is no part of the picture).
int LargestDifference(const Raster& a, const Raster& b)
{
    if (a.channels != b.channels || a.pixels.size() != b.pixels.size())
        return 256;
    const std::size_t n = static_cast<std::size_t>(a.channels);
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += n)
        for (std::size_t c = 0; c < n; ++c) {
            const auto value = [&](const Raster& r) {
                return n == 4 && c < 3 ? r.pixels[i + c] * r.pixels[i + 3] / 255 : r.pixels[i + c];
            };
            largest = std::max(largest, std::abs(value(a) - value(b)));
        }
    return largest;
}

// The least alpha along the outermost rows and columns: a picture that covers its viewport
// covers them whole, where one fitted into a target of a slightly other shape leaves a seam.
int EdgeAlpha(const Raster& r)
{
    int least = 255;
    for (std::int32_t y = 0; y < r.height; ++y)
        for (std::int32_t x = 0; x < r.width; ++x)
            if (y == 0 || x == 0 || y == r.height - 1 || x == r.width - 1)
                least = std::min<int>(least, r.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                                                       static_cast<std::size_t>(x)) * 4 + 3]);
    return least;
}

TEST_F(RootResize, TheTargetDrawnFromTheRewrittenRootIsThePictureTheModuleScalesToIt)
{
    int n = 0;
    for (const Form& form : Forms()) {
        SCOPED_TRACE(form.what);
        const std::optional<ResizableRoot> root = ResizableRoot::Scan(form.bytes);
        ASSERT_EQ(root.has_value(), form.rewritten);
        if (!root)
            continue;
        EXPECT_NEAR(root->Width(), form.width, 1e-4);
        EXPECT_NEAR(root->Height(), form.height, 1e-4);
        const std::string original = Write("form-" + std::to_string(n++) + ".svg", form.bytes);
        // The picture's own size as the module reads the file.
        const Raster own = Draw(original, Sizing{});
        const PixelSize natural{static_cast<std::int32_t>(root->Width()), static_cast<std::int32_t>(root->Height())};
        EXPECT_EQ(own.width, natural.width);
        EXPECT_EQ(own.height, natural.height);
        // Enlarged (the module's box, scaled down: one drawing, over a colour) and reduced (its
        // request rule, with alpha).
        const struct
        {
            Sizing sizing;
            std::optional<Rgb8> background;
        } sizes[] = {{Sizing{Sizing::Kind::Zoom, 0, 0, 2.0}, Rgb8{255, 255, 0}},
                     {Sizing{Sizing::Kind::Fit, 20, 20, 1.0}, std::nullopt}};
        for (const auto& size : sizes) {
            if (size.sizing.kind == Sizing::Kind::Zoom && !form.enlarged)
                continue;
            const PixelSize target = TargetSize(size.sizing, natural.width, natural.height);
            SCOPED_TRACE(std::to_string(target.width) + " x " + std::to_string(target.height));
            // The rewritten document, drawn as it is, is the target at its own size ...
            const Raster resized = Draw(Write("resized.svg", root->Resized(form.bytes, target.width, target.height)),
                                        Sizing{}, size.background);
            ASSERT_EQ(resized.width, target.width);
            ASSERT_EQ(resized.height, target.height);
            // ... and the picture the module's own pages give.
            const Raster scaled = Draw(original, size.sizing, size.background);
            ASSERT_EQ(scaled.width, target.width);
            ASSERT_EQ(scaled.height, target.height);
            EXPECT_LE(LargestDifference(resized, scaled), form.tolerance);
            if (resized.channels == 4) {
                EXPECT_NEAR(EdgeAlpha(resized), EdgeAlpha(scaled), 3);
            }
        }
    }
}

TEST_F(RootResize, OneDrawingWithTheAlphaBesideItGivesWhatTwoDrawingsGive)
{
    s_renderer->SetResizeRoots(true);
    int n = 0;
    for (const Form& form : Forms()) {
        if (!form.rewritten)
            continue;
        SCOPED_TRACE(form.what);
        const std::string path = Write("alpha-" + std::to_string(n++) + ".svg", form.bytes);
        for (const Sizing& sizing : {Sizing{Sizing::Kind::Zoom, 0, 0, 2.0}, Sizing{Sizing::Kind::Fit, 20, 20, 1.0}}) {
            Raster once, twice;
            std::string error;
            ASSERT_TRUE(s_renderer->Render(path, sizing, std::nullopt, once, error)) << error;
            s_renderer->SetAlphaPages(false);
            ASSERT_TRUE(s_renderer->Render(path, sizing, std::nullopt, twice, error)) << error;
            s_renderer->SetAlphaPages(true);
            ASSERT_EQ(once.width, twice.width);
            ASSERT_EQ(once.height, twice.height);
            ASSERT_EQ(once.channels, 4);
            EXPECT_LE(LargestDifference(once, twice), 2);
        }
    }
    s_renderer->SetResizeRoots(false);
}

TEST_F(RootResize, RootsLeftAloneAreDrawnAsTheModulesOwnPagesGiveThem)
{
    int n = 0;
    for (const Form& form : Forms()) {
        if (form.rewritten)
            continue;
        SCOPED_TRACE(form.what);
        const std::string path = Write("alone-" + std::to_string(n++) + ".svg", form.bytes);
        Raster asItIs, tried;
        std::string error;
        const Sizing reduced{Sizing::Kind::Fit, 20, 20, 1.0};
        const bool drawn = s_renderer->Render(path, reduced, std::nullopt, asItIs, error);
        s_renderer->SetResizeRoots(true);
        EXPECT_EQ(s_renderer->Render(path, reduced, std::nullopt, tried, error), drawn);
        s_renderer->SetResizeRoots(false);
        EXPECT_EQ(tried.width, asItIs.width);
        EXPECT_EQ(tried.height, asItIs.height);
        EXPECT_EQ(tried.pixels, asItIs.pixels);
    }
}

// Bytes no module would draw, or that the host must not rewrite: nothing read past the bounds,
// nothing inflated past the limit, and a clear "no".
TEST(RootScan, MalformedAndHostileRootsAreLeftToTheModule)
{
    std::vector<BYTE> bomb = [] {
        // 65 MiB of zeros inflated from a few dozen KiB: past the module's document limit.
        std::vector<BYTE> zeros(65u << 20, ' ');
        const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'>";
        std::copy(head.begin(), head.end(), zeros.begin());
        return Gzip(zeros);
    }();
    const struct
    {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"empty", {}},
        {"not XML", Bytes("this is not an SVG document")},
        {"a start tag cut short", Bytes("<svg width='40' height='20'")},
        {"a quote never closed", Bytes("<svg width='40 height='20'>")},
        {"a comment never closed", Bytes("<!-- <svg width='40' height='20'>")},
        {"a DOCTYPE never closed", Bytes("<!DOCTYPE svg [ <svg width='40' height='20'>")},
        {"attributes not apart", Bytes("<svg width='40'height='20'>")},
        {"a width twice", Bytes("<svg width='40' height='20' width='80'>")},
        {"a prefixed width", Bytes("<svg xmlns:a='urn:a' a:width='40' width='40' height='20'>")},
        {"not svg", Bytes("<html width='40' height='20'>")},
        {"a length that is no length", Bytes("<svg width='40 px' height='20'>")},
        {"a length beyond a float", Bytes("<svg width='1e39' height='20'>")},
        {"a size under a pixel", Bytes("<svg width='0.5' height='20'>")},
        {"a size past a pixel count", Bytes("<svg width='3e9' height='20'>")},
        {"negative", Bytes("<svg width='-40' height='-20'>")},
        {"no size at all", Bytes("<svg>")},
        {"the root past the limit", [] {
             std::vector<BYTE> b = Bytes("<!--");
             b.resize(kRootTagLimit, '-');
             const std::string tail = "--><svg width='40' height='20'>";
             b.insert(b.end(), tail.begin(), tail.end());
             return b;
         }()},
        {"a truncated gzip stream", [] {
             std::vector<BYTE> b = Gzip(Bytes(Svg("width='40' height='20'")));
             b.resize(b.size() / 2);
             return b;
         }()},
        {"gzip inside gzip", Gzip(Gzip(Bytes(Svg("width='40' height='20'"))))},
        {"inflating past the document limit", bomb},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ResizableRoot::Scan(c.bytes).has_value()) << c.what;
}

// What goes in front of the rest of the tag, and what is taken out: the rest is kept byte for
// byte.
TEST(RootScan, TheRewrittenTagKeepsEverythingButTheSize)
{
    const struct
    {
        const char* source;
        const char* resized; // at 80 x 40
    } cases[] = {
        {"<svg a='1' width='40' height=\"20\" b='2'/>",
         "<svg width=\"80\" height=\"40\" viewBox=\"0 0 40 20\" preserveAspectRatio=\"none\" a='1'   b='2'/>"},
        {"<svg height='5mm' preserveAspectRatio='xMinYMin' width='10mm'>x</svg>",
         "<svg width=\"80\" height=\"40\" viewBox=\"0 0 37.795277 18.897638\" preserveAspectRatio=\"none\"   >x</svg>"},
        // The viewBox has the target's shape: the picture fills it.
        {"<svg width='40' height='20' viewBox='0 0 4 2' preserveAspectRatio='xMinYMin slice'>",
         "<svg width=\"80\" height=\"40\" preserveAspectRatio=\"none\"   viewBox='0 0 4 2' >"},
        // Another shape keeps its placement.
        {"<svg viewBox='0 0 4 4' width='40' height='20' preserveAspectRatio='xMinYMin slice'>",
         "<svg width=\"80\" height=\"40\" viewBox='0 0 4 4'   preserveAspectRatio='xMinYMin slice'>"},
    };
    for (const auto& c : cases) {
        const std::vector<BYTE> source = Bytes(c.source);
        const std::optional<ResizableRoot> root = ResizableRoot::Scan(source);
        ASSERT_TRUE(root.has_value()) << c.source;
        const std::vector<BYTE> resized = root->Resized(source, 80, 40);
        EXPECT_EQ(std::string(resized.begin(), resized.end()), c.resized);
    }
}

// Which roots can be nested in a page with their alpha beside it: only those that a nested
// root draws as the outermost one does, in a document whose style sheets cannot reach the page.
TEST(RootScan, TheAlphaPageIsMadeOnlyForRootsThatNestAsTheyAre)
{
    const std::string ns = "xmlns='http://www.w3.org/2000/svg' width='40' height='20'";
    const struct
    {
        const char* what;
        std::string text;
        bool nested;
    } cases[] = {
        {"plain", "<svg " + ns + "><rect width='4' height='4' style='fill:red'/></svg>", true},
        {"a position", "<svg " + ns + " x='5'/>", false},
        {"overflow", "<svg " + ns + " overflow='visible'/>", false},
        {"an effect on the root", "<svg " + ns + " opacity='0.5'/>", false},
        {"a style sheet", "<svg " + ns + "><style>g { opacity: 0.5 }</style></svg>", false},
        {"a prefixed style sheet", "<svg " + ns + " xmlns:s='http://www.w3.org/2000/svg'><s:style/></svg>", false},
        {"a style sheet by reference", "<?xml-stylesheet href='a.css'?><svg " + ns + "/>", false},
        {"no namespace", "<svg width='40' height='20'/>", false},
        {"the namespace by an entity", "<svg xmlns='&ns;' width='40' height='20'/>", false},
        {"a prefixed root", "<s:svg xmlns:s='http://www.w3.org/2000/svg' width='40' height='20'/>", false},
        {"the page's own filter name", "<svg " + ns + "><g id='glyphora-alpha-page'/></svg>", false},
    };
    for (const auto& c : cases) {
        const std::vector<BYTE> bytes = Bytes(c.text);
        const std::optional<ResizableRoot> root = ResizableRoot::Scan(bytes);
        ASSERT_TRUE(root.has_value()) << c.what;
        EXPECT_EQ(root->AlphaPage(bytes, 80, 40).has_value(), c.nested) << c.what;
    }
}

} // namespace
