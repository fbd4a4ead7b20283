// The context wrapper takes a count on each of its three objects and lets go of them in a fixed
// order: device context, Direct3D device, factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/Direct2DContext.h"

namespace {

// Counts like a COM object and notes each Release in a shared log. Never deleted through
// Release: the test owns the objects on its stack.
template <typename Interface>
class Counted : public Interface
{
public:
    // The log is held by reference, so it must outlive the object; the test declares it first for
    // that reason.
    Counted(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    ~Counted() override = default;

    // COM requires the out pointer to be nulled on failure, so a caller never sees a stale value.
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        m_log.push_back(m_name);
        return --m_count;
    }
    ULONG Count() const { return m_count; }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    // The starting count stands for the test's own reference. A holder that adds one and drops one
    // therefore takes it to 2 and back to 1.
    ULONG m_count = 1;
};

// The fakes override the interface methods with inert stubs only so that they can be instantiated;
// the test exercises just the counting and logging inherited from Counted.
class FakeFactory final : public Counted<ID2D1Factory6>
{
public:
    using Counted::Counted;
    HRESULT CreateDevice(IDXGIDevice*, ID2D1Device5**) override { return E_NOTIMPL; }
};

class FakeDevice final : public Counted<ID3D11Device2>
{
public:
    using Counted::Counted;
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
};

class FakeDeviceContext final : public Counted<ID2D1DeviceContext5>
{
public:
    using Counted::Counted;
    HRESULT CreateSolidColorBrush(const D2D1_COLOR_F&, const D2D1_BRUSH_PROPERTIES*, ID2D1SolidColorBrush**) override
    {
        return E_NOTIMPL;
    }
    void FillRectangle(const D2D1_RECT_F&, ID2D1Brush*) override {}
    void SetTransform(const D2D1_MATRIX_3X2_F&) override {}
    void GetTransform(D2D1_MATRIX_3X2_F*) const override {}
    void BeginDraw() override {}
    HRESULT EndDraw(D2D1_TAG*, D2D1_TAG*) override { return E_NOTIMPL; }
    HRESULT CreateBitmap(D2D1_SIZE_U, const void*, UINT32, const D2D1_BITMAP_PROPERTIES1&, ID2D1Bitmap1**) override
    {
        return E_NOTIMPL;
    }
    void SetTarget(ID2D1Image*) override {}
    void GetTarget(ID2D1Image**) const override {}
    void SetUnitMode(D2D1_UNIT_MODE) override {}
    D2D1_UNIT_MODE GetUnitMode() const override { return D2D1_UNIT_MODE_DIPS; }
    HRESULT CreateSvgDocument(IStream*, D2D1_SIZE_F, ID2D1SvgDocument**) override { return E_NOTIMPL; }
    void DrawSvgDocument(ID2D1SvgDocument*) override {}
};

TEST(ContextWrapper, TakesOneCountEachAndReleasesDeviceContextThenDeviceThenFactory)
{
    std::vector<std::string> log;
    FakeDeviceContext deviceContext("device context", log);
    FakeFactory factory("factory", log);
    FakeDevice device("Direct3D device", log);
    {
        // The constructor takes the factory second, yet it must be released last, so the expected
        // log cannot simply mirror the argument order.
        const auto wrapper = std::make_shared<CDirect2DContext5Wrapper>(&deviceContext, &factory, &device);
        EXPECT_EQ(2u, deviceContext.Count());
        EXPECT_EQ(2u, factory.Count());
        EXPECT_EQ(2u, device.Count());
        EXPECT_EQ(&deviceContext, wrapper->GetDeviceContext());
        // An empty log shows that construction and the getter released nothing; the counts alone
        // would miss an extra AddRef and Release pair.
        EXPECT_TRUE(log.empty());
    }
    // Leaving the inner block drops the only shared_ptr, which destroys the wrapper. The log then
    // holds exactly three entries, so a double release or a changed order fails here.
    EXPECT_EQ((std::vector<std::string>{"device context", "Direct3D device", "factory"}), log);
    // Back at 1, the test's own reference remains, which shows that the wrapper gave back just
    // what it took.
    EXPECT_EQ(1u, deviceContext.Count());
    EXPECT_EQ(1u, factory.Count());
    EXPECT_EQ(1u, device.Count());
}

} // namespace
