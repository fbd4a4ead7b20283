// The rendering context: which adapter the device is made on, what happens when device creation
// fails, and what a successful context holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/GraphicsControl.h"
#include "render/AdapterChoice.h"
#include "render/Direct2DContext.h"

namespace {

// Starting from SIZE_T{1} keeps the shifts and the later products in SIZE_T. The tables need it to
// be 64 bits wide: 4 * kGiB is 2^32, which would wrap to 0 in 32 bits.
constexpr SIZE_T kMiB = SIZE_T{1} << 20;
constexpr SIZE_T kGiB = SIZE_T{1} << 30;
const std::u16string kWarpLine = u"QuelbrinTest ********     USING WARP FOR DIRECT2D     ************";

// Collects the debugger-output lines while attached.
class DebugLines
{
public:
    // The listener is handed this object's address, so the destructor must detach it before
    // m_lines goes. Copies are deleted because a copy's destructor would detach the original while
    // it is still collecting.
    DebugLines() { SetDebugOutputListener(&DebugLines::Receive, this); }
    ~DebugLines() { SetDebugOutputListener(nullptr, nullptr); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;
    const std::vector<std::u16string>& Lines() const { return m_lines; }

private:
    // Static, so that it fits a plain callback; the object comes back through the context pointer.
    // The text is copied into a string of its own, so the pointer need only be valid during the
    // call.
    static void Receive(void* context, LPCWSTR text) { static_cast<DebugLines*>(context)->m_lines.emplace_back(text); }
    std::vector<std::u16string> m_lines;
};

// Copies out the device creations recorded since the last reset, in index order. The tests rely on
// element 0 being the first attempt and element 1 the WARP retry.
std::vector<DeviceCreationRecord> DeviceCreations()
{
    std::vector<DeviceCreationRecord> records(GetDeviceCreationCount());
    for (UINT i = 0; i < records.size(); ++i)
        GetDeviceCreation(i, &records[i]);
    return records;
}

// The graphics control state is global to the process, so it is reset on both sides of each test:
// forced results or adapter lists neither leak in nor out. GoogleTest builds a new fixture object
// per test, so the two device slots start empty.
class RenderContext : public ::testing::Test
{
protected:
    void SetUp() override { ResetGraphicsControl(); }
    void TearDown() override { ResetGraphicsControl(); }

    // Both slots are filled by the call. A second Create() in the same test passes in whatever the
    // first one left there, which FailureLeavesTheSlotsAsTheyWere depends on.
    std::shared_ptr<CDirect2DContext5Wrapper> Create()
    {
        return CreateDirect2DContext(d3dDevice, dxgiDevice);
    }

    ComPtr<ID3D11Device2> d3dDevice;
    ComPtr<IDXGIDevice3> dxgiDevice;
};

// --- Adapter choice ---

struct AdapterCase
{
    const char* name;
    std::vector<GraphicsAdapterRow> adapters;
    int chosen; // index of the adapter the device is made on; -1 for the default adapter
};
// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the bytes of the struct.
void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

// The first row is the primary adapter, whose memory a later one must exceed. At 128 MiB it loses
// to the discrete cards in the table, so those rows turn on the vendor word or on the order
// instead.
const GraphicsAdapterRow kPrimary128{u"Intel(R) UHD Graphics 630", 128 * kMiB, GraphicsAdapterKind::Present};

// A later adapter is chosen when its name contains a vendor word and its memory beats the best so
// far, starting from the first row. In LaterWithMoreMemoryBeatsAnEarlierWinner the best goes 128
// MiB, 2 GiB, 8 GiB, giving index 2; with 2 GiB twice the earlier one stays. "Corporation"
// qualifies through the "ati" inside it. An empty or undescribable first row leaves nothing to
// compare with and gives -1, while such rows further down are skipped yet still count towards the
// index, hence 3.
const AdapterCase kAdapterCases[] = {
    {"OneAdapterIsNeverChosen", {{u"NVIDIA GeForce RTX 4090", 24 * kGiB, GraphicsAdapterKind::Present}}, -1},
    {"DiscreteWithMoreMemoryWins", {kPrimary128, {u"NVIDIA GeForce GTX 1080", 4 * kGiB, GraphicsAdapterKind::Present}}, 1},
    {"VendorWordInAnyCase", {kPrimary128, {u"nViDiA Quadro", 4 * kGiB, GraphicsAdapterKind::Present}}, 1},
    {"LessMemoryThanThePrimaryLoses",
     {{u"Primary", 4 * kGiB, GraphicsAdapterKind::Present}, {u"amd Radeon", 2 * kGiB, GraphicsAdapterKind::Present}}, -1},
    {"EqualMemoryKeepsTheEarlier",
     {kPrimary128,
      {u"AMD Radeon RX 6800", 2 * kGiB, GraphicsAdapterKind::Present},
      {u"NVIDIA RTX 3070", 2 * kGiB, GraphicsAdapterKind::Present}},
     1},
    {"LaterWithMoreMemoryBeatsAnEarlierWinner",
     {kPrimary128,
      {u"AMD Radeon RX 6800", 2 * kGiB, GraphicsAdapterKind::Present},
      {u"NVIDIA RTX 4090", 8 * kGiB, GraphicsAdapterKind::Present}},
     2},
    {"AtiInsideALongerWordQualifies", {kPrimary128, {u"Corporation Graphics", 1 * kGiB, GraphicsAdapterKind::Present}}, 1},
    {"NoVendorWordLoses", {kPrimary128, {u"Matrox G200", 8 * kGiB, GraphicsAdapterKind::Present}}, -1},
    {"EmptyFirstEntry", {{nullptr, 0, GraphicsAdapterKind::Empty}, {u"NVIDIA", 8 * kGiB, GraphicsAdapterKind::Present}}, -1},
    {"UndescribableFirstEntry",
     {{u"Primary", 0, GraphicsAdapterKind::DescFails}, {u"NVIDIA", 8 * kGiB, GraphicsAdapterKind::Present}}, -1},
    {"UndescribableLaterEntryIsSkipped",
     {kPrimary128,
      {u"NVIDIA broken", 16 * kGiB, GraphicsAdapterKind::DescFails},
      {nullptr, 0, GraphicsAdapterKind::Empty},
      {u"AMD Radeon", 2 * kGiB, GraphicsAdapterKind::Present}},
     3},
    {"NoAdaptersAtAll", {}, -1},
};

class AdapterChoice : public RenderContext, public ::testing::WithParamInterface<AdapterCase>
{
};

TEST_P(AdapterChoice, DeviceIsMadeOnTheChosenAdapter)
{
    const AdapterCase& c = GetParam();
    SetGraphicsAdapters(c.adapters.data(), static_cast<UINT>(c.adapters.size()));
    ASSERT_TRUE(Create());
    const std::vector<DeviceCreationRecord> calls = DeviceCreations();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.chosen, calls[0].adapterIndex);
    // Direct3D 11 rejects an explicit adapter combined with the HARDWARE driver type, so a chosen
    // adapter must come with UNKNOWN; the default adapter, passed as null, needs HARDWARE.
    EXPECT_EQ(c.chosen < 0 ? D3D_DRIVER_TYPE_HARDWARE : D3D_DRIVER_TYPE_UNKNOWN, calls[0].driverType);
}
// The case name becomes part of the test name, so names must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Lists, AdapterChoice, ::testing::ValuesIn(kAdapterCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RenderContext, ChoosePreferredAdapterReturnsTheAdapterItself)
{
    const GraphicsAdapterRow rows[] = {kPrimary128, {u"NVIDIA GeForce", 4 * kGiB, GraphicsAdapterKind::Present}};
    SetGraphicsAdapters(rows, 2);
    const ComPtr<IDXGIAdapter1> adapter = ChoosePreferredAdapter();
    ASSERT_TRUE(adapter);
    DXGI_ADAPTER_DESC desc{};
    ASSERT_EQ(S_OK, adapter->GetDesc(&desc));
    EXPECT_EQ(std::u16string(u"NVIDIA GeForce"), std::u16string(desc.Description));
    EXPECT_EQ(2u, EnumerateAdapters().size());
}

// A failing DXGI factory is not fatal: the adapter list comes back empty, no adapter is preferred,
// and the context is still made on the default hardware device.
TEST_F(RenderContext, NoGraphicsFactoryMeansNoAdaptersAndTheDefaultDevice)
{
    SetCreateDXGIFactory1Result(E_FAIL);
    EXPECT_TRUE(EnumerateAdapters().empty());
    ASSERT_TRUE(Create());
    const std::vector<DeviceCreationRecord> calls = DeviceCreations();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(-1, calls[0].adapterIndex);
    EXPECT_EQ(D3D_DRIVER_TYPE_HARDWARE, calls[0].driverType);
}

// --- Device creation ---

TEST_F(RenderContext, DeviceIsAskedForBgraWithSevenFeatureLevels)
{
    ASSERT_TRUE(Create());
    const std::vector<DeviceCreationRecord> calls = DeviceCreations();
    ASSERT_EQ(1u, calls.size());
    const DeviceCreationRecord& call = calls[0];
    EXPECT_FALSE(call.softwareModuleGiven);
    EXPECT_EQ(D3D11_CREATE_DEVICE_BGRA_SUPPORT, call.flags);
    // The runtime tries the levels in array order and takes the first it supports, so the order
    // from highest to lowest is checked as well as the content.
    const std::vector<D3D_FEATURE_LEVEL> expected = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                                     D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                                     D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                                     D3D_FEATURE_LEVEL_9_1};
    // Asserted before the comparison below, which reads exactly seven entries whatever the count
    // says.
    ASSERT_EQ(7u, call.featureLevelCount);
    EXPECT_EQ(expected, std::vector<D3D_FEATURE_LEVEL>(call.featureLevels, call.featureLevels + 7));
    EXPECT_EQ(7u, call.sdkVersion);
    EXPECT_TRUE(call.deviceRequested);
    EXPECT_FALSE(call.immediateContextRequested);
}

struct OutcomeCase
{
    const char* name;
    bool withAdapter;  // a qualifying discrete adapter, so the first call names it
    HRESULT firstResult;
    std::optional<HRESULT> warpResult; // empty: no WARP attempt expected
    bool created;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Only DXGI_ERROR_UNSUPPORTED leads to a WARP attempt; E_FAIL and E_OUTOFMEMORY end after one
// call. When WARP fails too there is no third attempt.
const OutcomeCase kOutcomeCases[] = {
    {"UnsupportedFallsBackToWarp", false, DXGI_ERROR_UNSUPPORTED, S_OK, true},
    {"UnsupportedOnTheChosenAdapterFallsBackToWarp", true, DXGI_ERROR_UNSUPPORTED, S_OK, true},
    {"FailedWarpGivesNoContext", false, DXGI_ERROR_UNSUPPORTED, DXGI_ERROR_UNSUPPORTED, false},
    {"OtherFailureGivesNoContextAndNoWarp", false, E_FAIL, std::nullopt, false},
    {"OutOfMemoryIsNotUnsupported", true, E_OUTOFMEMORY, std::nullopt, false},
};

class DeviceOutcome : public RenderContext, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(DeviceOutcome, WarpIsTriedOnlyForUnsupportedAndOnlyOnce)
{
    const OutcomeCase& c = GetParam();
    const GraphicsAdapterRow rows[] = {kPrimary128, {u"NVIDIA GeForce", 4 * kGiB, GraphicsAdapterKind::Present}};
    // Passing a count of 1 hides the NVIDIA row, and a lone adapter is never chosen, so the first
    // call then uses the default adapter.
    SetGraphicsAdapters(rows, c.withAdapter ? 2 : 1);
    // Results are set per driver type, so the failure must be set for the type the first call will
    // use: UNKNOWN with a chosen adapter, HARDWARE without.
    SetD3D11CreateDeviceResult(c.withAdapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, c.firstResult);
    if (c.warpResult)
        SetD3D11CreateDeviceResult(D3D_DRIVER_TYPE_WARP, *c.warpResult);

    // Attached before Create() so that lines written during creation are caught.
    const DebugLines debug;
    const std::shared_ptr<CDirect2DContext5Wrapper> context = Create();
    EXPECT_EQ(c.created, static_cast<bool>(context));

    const std::vector<DeviceCreationRecord> calls = DeviceCreations();
    ASSERT_EQ(c.warpResult ? 2u : 1u, calls.size());
    EXPECT_EQ(c.withAdapter ? 1 : -1, calls[0].adapterIndex);
    if (c.warpResult) {
        EXPECT_EQ(D3D_DRIVER_TYPE_WARP, calls[1].driverType);
        EXPECT_EQ(-1, calls[1].adapterIndex) << "the software rasteriser is asked for with no adapter";
        EXPECT_EQ(D3D11_CREATE_DEVICE_BGRA_SUPPORT, calls[1].flags);
        EXPECT_EQ(7u, calls[1].featureLevelCount);
    }
    // The WARP line is expected only once the software device exists, so a failed WARP attempt
    // must leave the output empty.
    const bool usedWarp = c.warpResult && SUCCEEDED(*c.warpResult);
    EXPECT_EQ(usedWarp ? std::vector<std::u16string>{kWarpLine} : std::vector<std::u16string>{}, debug.Lines());
}
INSTANTIATE_TEST_SUITE_P(Outcomes, DeviceOutcome, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RenderContext, AWarpContextDraws)
{
    SetD3D11CreateDeviceResult(D3D_DRIVER_TYPE_HARDWARE, DXGI_ERROR_UNSUPPORTED);
    const std::shared_ptr<CDirect2DContext5Wrapper> context = Create();
    ASSERT_TRUE(context);
    ID2D1DeviceContext5* dc = context->GetDeviceContext();
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    properties.bitmapOptions = D2D1_BITMAP_OPTIONS_TARGET;
    ComPtr<ID2D1Bitmap1> target;
    ASSERT_EQ(S_OK, dc->CreateBitmap({2, 1}, nullptr, 0, properties, target.ReleaseAndGetAddressOf()));
    ComPtr<ID2D1SolidColorBrush> brush;
    ASSERT_EQ(S_OK, dc->CreateSolidColorBrush({0, 1, 0, 1}, nullptr, brush.ReleaseAndGetAddressOf()));
    dc->SetTarget(target.Get());
    dc->BeginDraw();
    dc->FillRectangle(D2D1::RectF(0, 0, 2, 1), brush.Get());
    ASSERT_EQ(S_OK, dc->EndDraw(nullptr, nullptr));

    // A target bitmap cannot be mapped, so the pixels are copied to a CPU-readable one. Direct2D
    // accepts CPU_READ only together with CANNOT_DRAW.
    properties.bitmapOptions = D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;
    ComPtr<ID2D1Bitmap1> staging;
    ASSERT_EQ(S_OK, dc->CreateBitmap({2, 1}, nullptr, 0, properties, staging.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, staging->CopyFromBitmap(nullptr, target.Get(), nullptr));
    D2D1_MAPPED_RECT mapped{};
    ASSERT_EQ(S_OK, staging->Map(D2D1_MAP_OPTIONS_READ, &mapped));
    // Two opaque green pixels in B, G, R, A order make 8 bytes. With a single row the mapped pitch
    // does not matter.
    EXPECT_EQ((std::vector<BYTE>{0, 255, 0, 255, 0, 255, 0, 255}), std::vector<BYTE>(mapped.bits, mapped.bits + 8));
    staging->Unmap();
}

// The zero counts pin the order of work: the Direct2D factory comes first, and its failure ends
// the load before DXGI or Direct3D is touched.
TEST_F(RenderContext, FactoryFailureStopsBeforeAdaptersAndDevices)
{
    SetD2D1CreateFactoryResult(E_FAIL);
    EXPECT_FALSE(Create());
    EXPECT_EQ(0u, GetCreateDXGIFactory1Count());
    EXPECT_EQ(0u, GetDeviceCreationCount());
    EXPECT_FALSE(d3dDevice);
    EXPECT_FALSE(dxgiDevice);
}

TEST_F(RenderContext, FailureLeavesTheSlotsAsTheyWere)
{
    // Slots filled by an earlier load keep their content when a later one fails early.
    ASSERT_TRUE(Create());
    // A raw pointer is enough for the comparison, as the slot is expected to keep its own count on
    // the device.
    ID3D11Device2* earlier = d3dDevice.Get();
    SetD3D11CreateDeviceResult(D3D_DRIVER_TYPE_HARDWARE, E_FAIL);
    EXPECT_FALSE(Create());
    EXPECT_EQ(earlier, d3dDevice.Get());
    EXPECT_TRUE(dxgiDevice);
}

// --- What a context holds ---

TEST_F(RenderContext, ContextHoldsTheDevicesOfTheSlotsAndWorksInPixels)
{
    const std::shared_ptr<CDirect2DContext5Wrapper> context = Create();
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->GetDeviceContext());
    ASSERT_TRUE(context->GetFactory());
    EXPECT_EQ(d3dDevice.Get(), context->GetD3DDevice());
    EXPECT_EQ(D2D1_UNIT_MODE_PIXELS, context->GetDeviceContext()->GetUnitMode());

    // The DXGI slot holds the same device object as the Direct3D slot.
    ComPtr<IUnknown> fromD3D, fromDxgi;
    // COM promises one IUnknown pointer per object, whichever interface is asked, so equal
    // pointers prove identity where comparing the two interface pointers directly would not.
    ASSERT_EQ(S_OK, d3dDevice->QueryInterface(IID_PPV_ARGS(fromD3D.ReleaseAndGetAddressOf())));
    ASSERT_TRUE(dxgiDevice);
    ASSERT_EQ(S_OK, dxgiDevice->QueryInterface(IID_PPV_ARGS(fromDxgi.ReleaseAndGetAddressOf())));
    EXPECT_EQ(fromD3D.Get(), fromDxgi.Get());
}

TEST_F(RenderContext, EveryLoadMakesAContextOfItsOwn)
{
    const std::shared_ptr<CDirect2DContext5Wrapper> first = Create();
    // Separate slots keep the first device alive beside the second, so differing addresses really
    // mean two devices.
    ComPtr<ID3D11Device2> otherD3D;
    ComPtr<IDXGIDevice3> otherDxgi;
    const std::shared_ptr<CDirect2DContext5Wrapper> second = CreateDirect2DContext(otherD3D, otherDxgi);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->GetDeviceContext(), second->GetDeviceContext());
    EXPECT_NE(first->GetFactory(), second->GetFactory());
    EXPECT_NE(d3dDevice.Get(), otherD3D.Get());
    EXPECT_EQ(2u, GetD2D1CreateFactoryCount());
}

} // namespace
