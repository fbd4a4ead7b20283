// The background colour kept in the user's store reaches every decoded page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "HostImage.h"
#include "StoreText.h"

namespace {

// Leaves IDP_Init to the tests, because the order matters: one writes the store before
// initialising, the other initialises with no store present.
class StoredColor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.Loaded()) << module.Error();
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(nullptr, config) << "the host tests run with a scratch configuration folder";
        m_store = std::filesystem::path(config) / "glyphora" / "current-user.reg";
        std::filesystem::create_directories(m_store.parent_path());
    }
    // Without this the next test would start with the colour stored by this one.
    void TearDown() override { std::filesystem::remove(m_store); }

    void Store(const char* valueLine)
    {
        // Truncating replaces the whole store, so a value written earlier is gone and not merely
        // overridden.
        std::ofstream out(m_store, std::ios::trunc);
        out << PlugInStore(valueLine) << "\n";
    }

    // Every pixel of an empty picture, or 0x1000000 when they differ or nothing was decoded.
    unsigned UniformColorOfEmptyPage()
    {
        // Nothing is drawn in the picture, so every pixel must show the background.
        HostImage image(module, SvgWithRoot(R"(width="9" height="5")"));
        const DecodedPage page = Decode(module, image.Handle(), DecodeRequest(0, 100, 100));
        // One above the largest 24-bit colour, so it can equal none of the expected values.
        if (!page.produced)
            return 0x1000000;
        const unsigned first = page.Pixel(0, 0);
        for (int r = 0; r < page.height; ++r)
            for (int x = 0; x < page.width; ++x)
                if (page.Pixel(x, r) != first)
                    return 0x1000000;
        return first;
    }

    TestModule module;

private:
    std::filesystem::path m_store;
};

// Pixels read as blue, green, red.
constexpr unsigned kRed = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF;

TEST_F(StoredColor, InitialisationAndReloadBringTheStoredColor)
{
    // Red is the low byte of the stored number, as it is in Pixel's result, so 000000ff compares
    // equal to kRed.
    Store(R"("BackgroundColor"=dword:000000ff)");
    ASSERT_EQ(IDP_OK, module.Init(nullptr));
    EXPECT_EQ(kRed, UniformColorOfEmptyPage());

    Store(R"("BackgroundColor"=dword:0000ff00)");
    EXPECT_EQ(kRed, UniformColorOfEmptyPage()) << "nothing rereads the store by itself";
    EXPECT_EQ(0, module.ReloadOptions());
    EXPECT_EQ(kGreen, UniformColorOfEmptyPage());
}

TEST_F(StoredColor, UnreadableValuesLeaveTheColor)
{
    ASSERT_EQ(IDP_OK, module.Init(nullptr));
    EXPECT_EQ(kWhite, UniformColorOfEmptyPage()) << "white at load";
    // Three bytes are taken as they are; eight are too long to read.
    Store(R"("BackgroundColor"=hex:ff,00,00)");
    EXPECT_EQ(0, module.ReloadOptions());
    EXPECT_EQ(kRed, UniformColorOfEmptyPage());
    // These bytes begin like green, so a value cut to its first bytes would show as green instead
    // of the red kept from before.
    Store(R"("BackgroundColor"=hex:00,ff,00,00,00,00,00,00)");
    EXPECT_EQ(0, module.ReloadOptions());
    EXPECT_EQ(kRed, UniformColorOfEmptyPage());
    // The store is there but lacks the colour: the reload succeeds and the last colour stays.
    Store(R"("Other"=dword:00000001)");
    EXPECT_EQ(0, module.ReloadOptions()) << "a missing value is no error";
    EXPECT_EQ(kRed, UniformColorOfEmptyPage());
}

} // namespace
