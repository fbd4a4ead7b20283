// Several host threads at once, each with images of its own, beside a thread that rereads the
// option: every page comes out whole and in one background colour.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HostImage.h"
#include "StoreText.h"

namespace {

constexpr unsigned kRed = 0x0000FF, kWhite = 0xFFFFFF; // blue, green, red bytes

TEST(ConcurrentHosts, ImagesOnSeveralThreadsWhileTheOptionIsReread)
{
    TestModule module;
    ASSERT_TRUE(module.Loaded()) << module.Error();
    ASSERT_EQ(IDP_OK, module.Init(nullptr)); // white: nothing stored yet
    const std::filesystem::path store = WriteScratchStore(PlugInStore("\"BackgroundColor\"=dword:000000ff\n"));

    OptionRereader rereader(module);
    std::vector<std::thread> hosts;
    std::atomic<int> pages{0};
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            const int width = 40 + 10 * t, height = 20 + 5 * t;
            for (int i = 0; i < 6; ++i) {
                HostImage image(module, SvgWithRoot("width=\"" + std::to_string(width) + "\" height=\"" +
                                                    std::to_string(height) + "\"",
                                                    R"(<circle cx="20" cy="10" r="8" opacity="0.5"/>)"));
                ASSERT_EQ(IDP_OK, image.OpenResult());
                const DecodedPage page = Decode(module, image.Handle(), DecodeRequest(i % 2 == 0 ? 0 : 1, 64, 64));
                ASSERT_TRUE(page.produced);
                const unsigned corner = page.Pixel(page.width - 1, page.height - 1);
                EXPECT_TRUE(corner == kWhite || corner == kRed) << std::hex << corner;
                pages.fetch_add(1);
            }
        });
    }
    for (std::thread& host : hosts)
        host.join();
    const int reloads = rereader.Stop();
    EXPECT_EQ(24, pages.load());
    EXPECT_GT(reloads, 0);
    std::filesystem::remove(store);
}

} // namespace
