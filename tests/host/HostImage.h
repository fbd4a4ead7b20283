// Decodes pages through a loaded module, as a host does, and reads them back from the packed DIB
// the module hands out.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestModule.h"

// The module, loaded afresh and initialised.
class InitialisedModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.Loaded()) << module.Error();
        ASSERT_EQ(IDP_OK, module.Init(nullptr));
    }
    TestModule module;
};

// Puts a store where the module under test reads it (the test process's scratch configuration).
inline std::filesystem::path WriteScratchStore(const std::string& text)
{
    const std::filesystem::path store =
        std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "glyphora" / "current-user.reg";
    std::filesystem::create_directories(store.parent_path());
    std::ofstream(store) << text;
    return store;
}

// Rereads the option on a thread of its own, over and over, until stopped; every reread must
// succeed.
class OptionRereader
{
public:
    explicit OptionRereader(const TestModule& module)
        : m_thread([this, &module] {
              while (!m_stop.load()) {
                  EXPECT_EQ(0, module.ReloadOptions());
                  m_rereads.fetch_add(1);
              }
          })
    {
    }
    ~OptionRereader() { Stop(); }
    OptionRereader(const OptionRereader&) = delete;
    OptionRereader& operator=(const OptionRereader&) = delete;

    // Stops the thread and returns how many rereads it made.
    int Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_rereads.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_rereads{0};
    std::thread m_thread; // last: it starts once the counters exist
};

// A decoded page copied out of the host-owned block (which is freed at once, as a host would).
struct DecodedPage
{
    bool produced = false; // the module wrote a block into the record
    std::int32_t width = 0, height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0, colorCount = 0;
    std::size_t blockSize = 0;
    std::vector<unsigned char> rows; // bottom row of the picture first, padded rows as delivered

    std::size_t Stride() const { return ((static_cast<std::size_t>(width) * 24 + 31) / 32) * 4; }
    // Blue, green, red of the pixel at (x, memory row r).
    unsigned Pixel(int x, int r) const
    {
        const unsigned char* p = rows.data() + static_cast<std::size_t>(r) * Stride() + static_cast<std::size_t>(x) * 3;
        return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
    }
};

inline IDP_DecodeParams DecodeRequest(std::int32_t mode, std::int32_t width = 0, std::int32_t height = 0)
{
    IDP_DecodeParams params{};
    params.decodeMode = mode;
    params.requestedWidth = width;
    params.requestedHeight = height;
    return params;
}

inline constexpr std::uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5ull;

// Decodes and copies the page; `record` receives the result record as the module left it.
inline DecodedPage Decode(const TestModule& module, DecodeImg* image, const IDP_DecodeParams& params,
                          IDP_DecodeResult* record = nullptr, std::int32_t* status = nullptr)
{
    IDP_DecodeResult result;
    result.leading = kUntouched;
    result.bitmap = reinterpret_cast<HGLOBAL>(kUntouched);
    result.trailing = kUntouched;
    const std::int32_t rc = module.PageDecode(image, &params, &result);
    if (status)
        *status = rc;
    if (record)
        *record = result;
    DecodedPage page;
    if (result.bitmap == reinterpret_cast<HGLOBAL>(kUntouched) || result.bitmap == nullptr)
        return page;
    const auto* block = static_cast<const unsigned char*>(result.bitmap);
    page.produced = true;
    page.width = FieldAt<std::int32_t>(block, 4);
    page.height = FieldAt<std::int32_t>(block, 8);
    page.bitCount = FieldAt<std::uint16_t>(block, 14);
    page.compression = FieldAt<std::uint32_t>(block, 16);
    page.colorCount = FieldAt<std::uint32_t>(block, 32);
    if (page.width > 0 && page.height > 0 && page.bitCount == 24) {
        page.rows.assign(block + 40, block + 40 + page.Stride() * static_cast<std::size_t>(page.height));
        page.blockSize = 40 + page.rows.size();
    }
    FreeDecodedBlock(result.bitmap); // the host owns the block
    return page;
}

// One past the rightmost column of the page with a pixel other than the background; 0 for none.
inline int InkWidth(const DecodedPage& page, unsigned background)
{
    int rightmost = -1;
    for (int r = 0; r < page.height; ++r)
        for (int x = rightmost + 1; x < page.width; ++x)
            if (page.Pixel(x, r) != background)
                rightmost = x;
    return rightmost + 1;
}

inline std::string SvgWithRoot(const std::string& attributes, const std::string& content = "")
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + ">" + content + "</svg>";
}
