// Eight host threads open, decode and close images of their own over and over while another
// rereads the option, and now and then one of them opens a document that kills the engine's
// worker. Every page must come out whole and right, and afterwards the process must hold no
// zombie children and no descriptors beyond a small fixed allowance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HostImage.h"
#include "HostProbes.h"
#include "HostileDocuments.h"
#include "StoreText.h"

#if defined(__SANITIZE_THREAD__)
#define GLYPHORA_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GLYPHORA_UNDER_TSAN 1
#endif
#endif

namespace {

using namespace hostile;

constexpr int kThreads = 8;
#ifdef GLYPHORA_UNDER_TSAN
constexpr int kIterations = 50; // ThreadSanitizer runs the same path many times slower
#else
constexpr int kIterations = 200;
#endif
constexpr int kHostileEvery = 25;
// Descriptors the engine may keep for the life of the process: up to four parents of its workers,
// each with its control socket, process descriptor and diagnostics pipe; and the process
// descriptors of the last workers on their way out.
constexpr int kEngineDescriptorAllowance = 4 * 3 + 8;
// Shared memory the plug-in keeps for the next pages once the pages are gone.
constexpr int kKeptPixelBlocks = 2;

// Descriptors of this process that are pixel memory shared with the engine's workers.
int SharedPixelBlocks()
{
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        count += target.rfind("/memfd:glyphora-pixels", 0) == 0 ? 1 : 0;
    }
    return count;
}

constexpr unsigned kWhite = 0xFFFFFF; // blue, green, red bytes
// One colour per thread; solid fills on pixel boundaries come out exact.
constexpr unsigned kColors[kThreads] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF,
                                        0xFF00FF, 0xFFFF00, 0x000000, 0x804020};

std::string HexOf(unsigned bgr)
{
    // The page's bytes are blue, green, red; the document's colour is #rrggbb.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "#";
    for (const unsigned channel : {bgr & 0xFFu, (bgr >> 8) & 0xFFu, (bgr >> 16) & 0xFFu}) {
        text += kDigits[channel >> 4];
        text += kDigits[channel & 15u];
    }
    return text;
}

// Thread t's picture: (20 + 4t) x 200 with its left half in its colour. The sizes keep both
// scales exact: the request rule at 10 x 100 halves it, the box rule enlarges it ten times. Narrow,
// so the box rule's pages stay small: what is raced over is the decode's handing out and reading
// back of a page, which a page of a megapixel or less exercises as well as a larger one.
struct Picture
{
    int width;
    unsigned color;
    std::string document;
};

Picture PictureFor(int thread)
{
    Picture p;
    p.width = 20 + 4 * thread;
    p.color = kColors[thread];
    p.document = Svg("width=\"" + std::to_string(p.width) + "\" height=\"200\"",
                     "<rect width=\"" + std::to_string(p.width / 2) + "\" height=\"200\" fill=\"" + HexOf(p.color) +
                         "\"/>");
    return p;
}

// Checks a page of a picture: its size, and the colour on each side of the half-way line.
void ExpectPage(const DecodedPage& page, int width, int height, unsigned color, const char* rule)
{
    ASSERT_TRUE(page.produced) << rule;
    ASSERT_EQ(width, page.width) << rule;
    ASSERT_EQ(height, page.height) << rule;
    ASSERT_EQ(24, page.bitCount) << rule;
    const int middle = height / 2;
    EXPECT_EQ(color, page.Pixel(width / 4, middle)) << rule;
    EXPECT_EQ(color, page.Pixel(0, 0)) << rule;
    EXPECT_EQ(kWhite, page.Pixel(width * 3 / 4, middle)) << rule;
    EXPECT_EQ(kWhite, page.Pixel(width - 1, height - 1)) << rule;
}

// For the odd rounds a document the engine refuses (the open fails); for the even ones a document
// that ends its worker while drawing (the open succeeds, the decode gives nothing).
void OpenAWorkerKiller(const TestModule& module, int round)
{
    if (round % 2 == 1) {
        HostImage image(module, "<svg xmlns=\"http://www.w3.org/2000/svg\"><unclosed></svg>");
        EXPECT_EQ(IDP_ERR_CANNOT_OPEN, image.OpenResult());
        EXPECT_EQ(nullptr, image.Handle());
        return;
    }
    HostImage image(module, EndsItsWorkerWhileDrawing());
    ASSERT_EQ(IDP_OK, image.OpenResult());
    IDP_DecodeResult record{};
    std::int32_t status = -100;
    const DecodedPage page = Decode(module, image.Handle(), DecodeRequest(0, 1000, 1000), &record, &status);
    EXPECT_EQ(IDP_OK, status);
    EXPECT_FALSE(page.produced);
    EXPECT_EQ(reinterpret_cast<HGLOBAL>(kUntouched), record.bitmap);
    EXPECT_EQ(kUntouched, record.trailing);
}

TEST(Stress, EightHostsWhileTheOptionIsRereadAndWorkersDie)
{
    TestModule module;
    ASSERT_TRUE(module.Loaded()) << module.Error();
    ASSERT_EQ(IDP_OK, module.Init(nullptr));
    // A stored white: every reread parses a store and keeps the background as it was.
    const std::filesystem::path store = WriteScratchStore(PlugInStore("\"BackgroundColor\"=dword:00ffffff\n"));
    const int descriptorsBefore = CountOpenDescriptors();

    OptionRereader rereader(module);

    std::atomic<int> pages{0};
    std::atomic<int> killers{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            const Picture picture = PictureFor(t);
            for (int i = 1; i <= kIterations; ++i) {
                {
                    HostImage image(module, picture.document);
                    ASSERT_EQ(IDP_OK, image.OpenResult()) << "thread " << t << " iteration " << i;
                    ExpectPage(Decode(module, image.Handle(), DecodeRequest(0, 10, 100)), picture.width / 2, 100,
                               picture.color, "request rule");
                    ExpectPage(Decode(module, image.Handle(), DecodeRequest(1)), picture.width * 10, 2000,
                               picture.color, "box rule");
                    pages.fetch_add(2);
                }
                if (t == 0 && i % kHostileEvery == 0) {
                    OpenAWorkerKiller(module, i / kHostileEvery);
                    killers.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& host : hosts)
        host.join();
    const int reloads = rereader.Stop();

    EXPECT_EQ(kThreads * kIterations * 2, pages.load());
    EXPECT_EQ(kIterations / kHostileEvery, killers.load());
    EXPECT_GT(reloads, 0);
    const std::vector<std::string> zombies = ZombieDescendantsAfter(std::chrono::seconds(5));
    std::string listed;
    for (const std::string& zombie : zombies)
        listed += " " + zombie;
    EXPECT_TRUE(zombies.empty()) << "zombie children:" << listed;
    const int descriptorsAfter = CountOpenDescriptors();
    RecordProperty("descriptorsBefore", descriptorsBefore);
    RecordProperty("descriptorsAfter", descriptorsAfter);
    RecordProperty("reloads", reloads);
    EXPECT_LE(descriptorsAfter, descriptorsBefore + kEngineDescriptorAllowance);
    // Of the pages' shared memory, only the blocks kept for reuse are left.
    EXPECT_LE(SharedPixelBlocks(), kKeptPixelBlocks);
    std::filesystem::remove(store);
}

} // namespace
