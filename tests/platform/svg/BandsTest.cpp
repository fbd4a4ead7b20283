// A big page drawn in horizontal bands by several workers of its document at once, each into its
// own rows of the one target, is the page drawn whole; a band worker lost loses the page.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GraphicsSupport.h"

namespace {

using namespace graphics_test;

constexpr UINT32 kSide = 64;

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// This test program's workers: started with its environment, which carries a tag no other
// process has.
std::vector<pid_t> OurWorkers()
{
    const std::string tag = std::string("GLYPHORA_TEST_TAG=") + std::getenv("GLYPHORA_TEST_TAG");
    std::vector<pid_t> workers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            ReadFile(entry.path() / "comm") != "glyphora-worker\n")
            continue;
        const std::string status = ReadFile(entry.path() / "status");
        if (status.find("State:\tZ") != std::string::npos)
            continue;
        const std::string environment = ReadFile(entry.path() / "environ");
        std::size_t at = 0;
        for (std::size_t end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1)
            if (environment.compare(at, end - at, tag) == 0)
                workers.push_back(std::stoi(name));
    }
    std::sort(workers.begin(), workers.end());
    return workers;
}

std::vector<pid_t> Added(const std::vector<pid_t>& before, const std::vector<pid_t>& after)
{
    std::vector<pid_t> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    return added;
}

// The band setting the engine reads at each open and draw, for one scope.
class BandSetting
{
public:
    explicit BandSetting(const char* value) { setenv("GLYPHORA_ENGINE_BANDS", value, 1); }
    ~BandSetting() { unsetenv("GLYPHORA_ENGINE_BANDS"); }
    BandSetting(const BandSetting&) = delete;
    BandSetting& operator=(const BandSetting&) = delete;
};

class Bands : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { setenv("GLYPHORA_TEST_TAG", std::to_string(getpid()).c_str(), 0); }
    void SetUp() override { ASSERT_TRUE(context); }

    // The page over blue; empty when the draw failed.
    std::vector<std::uint32_t> Page(ID2D1SvgDocument* document, HRESULT& hr)
    {
        ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), kSide, kSide);
        Clear(context.Get(), target.Get(), 0x0000FF);
        context->BeginDraw();
        context->SetTransform(D2D1::IdentityMatrix());
        context->DrawSvgDocument(document);
        hr = context->EndDraw(nullptr, nullptr);
        return hr == S_OK ? ReadPixels(context.Get(), target.Get()) : std::vector<std::uint32_t>{};
    }

    ComPtr<ID2D1DeviceContext5> context = MakeDeviceContext();
};

// Squares on whole pixels across the edges of three bands (rows 21 and 42), one half
// transparent over the background, one in a group of its own.
constexpr const char* kSquares = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<rect x="4" y="10" width="20" height="40" fill="#c03010"/>
<rect x="30" y="16" width="30" height="12" fill="#10c030" fill-opacity="0.5"/>
<g opacity="0.75"><rect x="8" y="36" width="48" height="20" fill="#3010c0"/></g></svg>)svg";

TEST_F(Bands, APageDrawnInBandsIsThePageDrawnWhole)
{
    struct Case
    {
        const char* name;
        const char* svg;
        std::size_t bandWorkers; // started for three bands
    };
    const Case kCases[] = {
        {"squares across the bands' edges", kSquares, 2},
        // Slanted edges across the bands' edges: a rasteriser that chops them at a band's edge
        // moves their coverage along the whole edge (a red outline shows under the green one).
        {"slanted strokes and a gradient", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<linearGradient id="g" x1="0" y1="0" x2="0.3" y2="1"><stop offset="0" stop-color="#fa0"/><stop offset="1" stop-color="#05f"/></linearGradient>
<circle cx="40" cy="30" r="19.3" fill="url(#g)"/>
<path d="M 6.3 12.7 L 51.2 58.1 L 9.6 47.9 Z" fill="none" stroke="#ff0000" stroke-width="1.3"/>
<path d="M 6.3 12.7 L 51.2 58.1 L 9.6 47.9 Z" fill="none" stroke="#008000" stroke-width="1.3"/></svg>)svg",
         2},
        // Paths whose points all lie above the middle band while their strokes reach into it:
        // a square cap past a line's end, a miter's tip past a corner.
        {"strokes reaching past their points", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<path d="M 6 17 L 30 18" fill="none" stroke="#804000" stroke-width="9" stroke-linecap="square"/>
<path d="M 40 8 L 44 18.5 L 48 8" fill="none" stroke="#0060a0" stroke-width="4" stroke-miterlimit="10"/></svg>)svg",
         2},
        {"text, a mask and a pattern", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<pattern id="p" width="7" height="7" patternUnits="userSpaceOnUse" patternTransform="rotate(30)"><circle cx="3" cy="3" r="2.5" fill="#093"/></pattern>
<mask id="m"><rect x="0" y="0" width="64" height="64" fill="#fff"/><circle cx="32" cy="32" r="13" fill="#000"/></mask>
<rect x="2.5" y="2.5" width="59" height="59" fill="url(#p)" mask="url(#m)"/>
<text x="3" y="40" font-family="sans-serif" font-size="23" transform="rotate(-12 32 32)">Bq&amp;y</text></svg>)svg",
         2},
        // Group layers across the bands' edges, each band holding only its rows of them: a clip
        // and a half-transparent group inside another, a clip path whose shape is clipped itself,
        // a mask with its own region, a layer wholly inside the middle band, and a nested SVG
        // image (drawn as a picture of the page's size). A layer's rows placed at its top
        // rather than at the band's, or a mask's region cut anew at the band's edge, shift or
        // lose them.
        {"group layers, clips and masks", R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64">
<clipPath id="c"><circle cx="32" cy="30" r="25.5"/></clipPath>
<clipPath id="inner"><rect x="0" y="18.5" width="64" height="30"/></clipPath>
<clipPath id="nested"><path d="M 2 3 L 61 17 L 40 62 Z" clip-path="url(#inner)"/></clipPath>
<mask id="m" x="0.1" y="0.15" width="0.8" height="0.7"><rect width="64" height="64" fill="#fff" fill-opacity="0.6"/></mask>
<g opacity="0.8" clip-path="url(#c)"><rect x="3" y="3" width="58" height="58" fill="#e07020"/>
<g opacity="0.5"><circle cx="20" cy="44" r="15.2" fill="#2060e0"/></g></g>
<g clip-path="url(#nested)" mask="url(#m)"><rect x="1" y="1" width="62" height="62" fill="#20a040"/></g>
<g opacity="0.6"><rect x="40.5" y="24.5" width="10" height="14" fill="#fff"/></g>
<image x="5.5" y="12.3" width="30" height="40" preserveAspectRatio="none" xlink:href="data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIxMCIgaGVpZ2h0PSIxMCI+PGcgb3BhY2l0eT0iMC43Ij48Y2lyY2xlIGN4PSI1IiBjeT0iNSIgcj0iNC4zIiBmaWxsPSIjYTBmIi8+PC9nPjwvc3ZnPg=="/></svg>)svg",
         2},
        // A blur on a small part of the page, across a band's edge: every band computes its
        // whole region (a band blurring only its own rows would lose what the next one holds).
        {"a small filter", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<filter id="f"><feGaussianBlur stdDeviation="1.5"/></filter>
<rect x="0" y="0" width="64" height="64" fill="#ffe0a0"/>
<rect x="30.5" y="15.5" width="12" height="11" fill="#c03010" filter="url(#f)"/></svg>)svg",
         2},
        // A blur over most of the page, which every band computes whole again: the same pixels
        // (whether that pays is the cost estimate's to say, not a forced count's).
        {"a filter over most of the page", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<filter id="f"><feGaussianBlur stdDeviation="4"/></filter>
<rect x="8" y="8" width="48" height="48" fill="#c03010" filter="url(#f)"/></svg>)svg",
         2},
        // A filter inside a mask has a region that is not the page's: drawn whole by the
        // document's own worker.
        {"a filter in a mask", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<filter id="f"><feGaussianBlur stdDeviation="4"/></filter>
<mask id="m"><rect x="8" y="8" width="48" height="48" fill="#fff" filter="url(#f)"/></mask>
<rect width="64" height="64" fill="#c03010" mask="url(#m)"/></svg>)svg",
         0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HRESULT hr = E_FAIL;
        std::vector<std::uint32_t> whole;
        {
            const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), c.svg, {kSide, kSide});
            ASSERT_TRUE(document);
            whole = Page(document.Get(), hr);
            ASSERT_EQ(S_OK, hr);
        }
        const BandSetting bands("3");
        const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), c.svg, {kSide, kSide});
        ASSERT_TRUE(document);
        const std::vector<pid_t> before = OurWorkers();
        for (int draw = 0; draw < 2; ++draw) { // the band workers are started once, then drawn again
            EXPECT_EQ(whole, Page(document.Get(), hr)) << "draw " << draw;
            EXPECT_EQ(S_OK, hr);
            const std::vector<pid_t> added = Added(before, OurWorkers());
            EXPECT_EQ(c.bandWorkers, added.size());
            for (const pid_t pid : added) // confined as every worker is
                EXPECT_NE(std::string::npos,
                          ReadFile("/proc/" + std::to_string(pid) + "/status").find("Seccomp:\t2\n"));
        }
    }
}

// A root that declares a page big enough for bands has its band workers parse as the
// document opens, beside its own worker, not at the first draw, and keeps them when its profile
// says that the page is drawn in bands at that size; one that declares a small page, or a big one
// too quick to draw for bands to pay, has none until a banded draw asks for them.
TEST_F(Bands, BandWorkersOfADeclaredBigPageStartAsTheDocumentOpens)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
    const std::size_t processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
    const BandSetting bands("eager");
    std::string heavy; // the whole page painted over and over
    for (int i = 0; i < 12; ++i)
        heavy += R"(<rect width="1200" height="1100" fill="#c03010" fill-opacity="0.1"/>)";
    const std::string light = R"(<rect x="10" y="10" width="80" height="80" fill="#c03010"/>)";
    struct Case
    {
        const char* size;
        const std::string& content;
        std::size_t bandWorkers;
    };
    const Case kCases[] = {
        {R"(width="1200" height="1100")", heavy, std::min<std::size_t>(processors, 8) - 1},
        {R"(width="1200" height="1100")", light, 0},
        {R"(width="120" height="110")", heavy, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.size) + (&c.content == &heavy ? ", heavy" : ", light"));
        const std::string svg =
            std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" )") + c.size + ">" + c.content + "</svg>";
        const std::vector<pid_t> before = OurWorkers();
        const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), svg, {kSide, kSide});
        ASSERT_TRUE(document);
        // A band worker takes its name when the bytes reach it, which the open does not wait for;
        // one that is not kept was killed as the open ended, and is gone soon after.
        const auto bandWorkers = [&] { return Added(before, OurWorkers()).size() - 1; }; // less the document's own
        for (int wait = 0; wait < 250 && bandWorkers() != c.bandWorkers; ++wait)
            usleep(20000);
        EXPECT_EQ(c.bandWorkers, bandWorkers());
    }
}

TEST_F(Bands, ABandWorkerThatDiesLosesThePageAndTheDocument)
{
    const BandSetting bands("3");
    const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), kSquares, {kSide, kSide});
    ASSERT_TRUE(document);
    const std::vector<pid_t> before = OurWorkers();
    HRESULT hr = E_FAIL;
    ASSERT_FALSE(Page(document.Get(), hr).empty());
    const std::vector<pid_t> added = Added(before, OurWorkers());
    ASSERT_EQ(2u, added.size());
    kill(added.back(), SIGKILL);
    for (int draw = 0; draw < 2; ++draw) { // and it stays lost, as a document whose worker died
        EXPECT_TRUE(Page(document.Get(), hr).empty());
        EXPECT_EQ(D2DERR_RECREATE_TARGET, hr);
    }
}

} // namespace
