// The 2-D device, its device contexts and the solid brush.
#pragma once
#include "graphics/Bitmap.h"
#include "graphics/ComObject.h"
#include "graphics/D3DDevice.h"
#include "platform/D2D1.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::graphics {

class SolidColorBrush final : public ComObject<ID2D1SolidColorBrush>
{
public:
    static constexpr IID kClassId = {0x30DB68BA, 0x2000, 0x4D92, {0xA3, 0xF5, 0xDF, 0x42, 0xD5, 0x27, 0x4A, 0x1F}};

    SolidColorBrush(const D2D1_COLOR_F& color, FLOAT opacity) : m_color(color), m_opacity(opacity) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<SolidColorBrush, ID2D1Resource, ID2D1Brush, ID2D1SolidColorBrush>(this, riid, object);
    }
    FLOAT GetOpacity() const override { return m_opacity; }
    void SetColor(const D2D1_COLOR_F& color) override { m_color = color; }
    D2D1_COLOR_F GetColor() const override { return m_color; }

private:
    ~SolidColorBrush() override = default;
    D2D1_COLOR_F m_color;
    FLOAT m_opacity;
};

class Device final : public ComObject<ID2D1Device5>
{
public:
    static constexpr IID kClassId = {0x04F8C896, 0x910A, 0x4BB5, {0x98, 0xED, 0x69, 0x00, 0x37, 0xCD, 0xE3, 0x8F}};

    // The device keeps its factory and the 3-D device it stands on.
    Device(ComPtr<IUnknown> factory, ComPtr<D3DDevice> d3dDevice)
        : m_factory(std::move(factory)), m_d3dDevice(std::move(d3dDevice))
    {
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<Device, ID2D1Resource, ID2D1Device, ID2D1Device5>(this, riid, object);
    }
    HRESULT CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options, ID2D1DeviceContext5** deviceContext) override;

private:
    ~Device() override = default;
    ComPtr<IUnknown> m_factory;
    ComPtr<D3DDevice> m_d3dDevice;
};

class DeviceContext final : public ComObject<ID2D1DeviceContext5>
{
public:
    static constexpr IID kClassId = {0xA8E57609, 0x7278, 0x48C9, {0x92, 0xBA, 0x47, 0xE0, 0x99, 0x86, 0xA0, 0xA2}};

    explicit DeviceContext(ComPtr<Device> device) : m_device(std::move(device)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<DeviceContext, ID2D1Resource, ID2D1RenderTarget, ID2D1DeviceContext, ID2D1DeviceContext5>(
            this, riid, object);
    }

    HRESULT CreateSolidColorBrush(const D2D1_COLOR_F& color, const D2D1_BRUSH_PROPERTIES* brushProperties,
                                  ID2D1SolidColorBrush** brush) override;
    void FillRectangle(const D2D1_RECT_F& rect, ID2D1Brush* brush) override;
    void SetTransform(const D2D1_MATRIX_3X2_F& transform) override { m_transform = transform; }
    void GetTransform(D2D1_MATRIX_3X2_F* transform) const override;
    void BeginDraw() override;
    HRESULT EndDraw(D2D1_TAG* tag1, D2D1_TAG* tag2) override;

    HRESULT CreateBitmap(D2D1_SIZE_U size, const void* data, UINT32 pitch, const D2D1_BITMAP_PROPERTIES1& properties,
                         ID2D1Bitmap1** bitmap) override;
    void SetTarget(ID2D1Image* image) override;
    void GetTarget(ID2D1Image** image) const override;
    void SetUnitMode(D2D1_UNIT_MODE unitMode) override;
    D2D1_UNIT_MODE GetUnitMode() const override { return m_unitMode; }

    HRESULT CreateSvgDocument(IStream* inputXmlStream, D2D1_SIZE_F viewportSize,
                              ID2D1SvgDocument** svgDocument) override;
    void DrawSvgDocument(ID2D1SvgDocument* svgDocument) override;

private:
    ~DeviceContext() override = default;
    // Keeps the first failure, and why, for EndDraw.
    void Fail(HRESULT hr, const char* reason, std::string_view detail = {});
    // The target's pixels for a drawing call, or false (with the failure kept) when the call
    // cannot draw now.
    bool DrawingTarget(svg::PixelTarget& target, svg::DocumentId drawer = 0, bool covering = false);
    // Fills the target with the background held back for the next document's draw (see
    // m_background), when anything else comes first.
    void LayBackground();
    // The document this context drew last: most likely the next one too (a context serves one
    // image), so the memory its worker had may serve the next target's fill already.
    svg::DocumentId m_lastDrawer = 0;

    ComPtr<Device> m_device;
    ComPtr<Bitmap> m_target;
    D2D1_MATRIX_3X2_F m_transform{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    // At 96 DPI, the only DPI here, one device-independent pixel is one pixel: both modes draw
    // the same. The mode is kept so that callers can see what they set.
    D2D1_UNIT_MODE m_unitMode = D2D1_UNIT_MODE_DIPS;
    bool m_drawing = false;
    // An opaque fill of the whole target (a page's background), held back: the document drawn
    // next lays it under its picture in the same pass, so the page is not filled here first.
    // Any other call that touches the target lays it first.
    std::optional<D2D1_COLOR_F> m_background;
    HRESULT m_failure = S_OK;
    std::string m_reason;
};

} // namespace platform::graphics
