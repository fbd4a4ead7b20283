// Rendering of the image's single page into a 24-bit bitmap for the host.
#include "decoder/CDecodeSVG.h"
#include "ReadBack.h"
#include "SizeMath.h"
#include "dib/CDIBFactory.h"
#include "options/BackgroundColorF.h"
#include "render/Direct2DContext.h"

namespace {

ComPtr<ID2D1Bitmap1> CreateTargetBitmap(const std::shared_ptr<CDirect2DContext5Wrapper>& context, D2D1_SIZE_U size)
{
    const ComPtr<ID2D1DeviceContext5> deviceContext = context->GetDeviceContext();
    if (!deviceContext)
        return {};
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    properties.bitmapOptions = D2D1_BITMAP_OPTIONS_TARGET;
    ComPtr<ID2D1Bitmap1> target;
    // A refused size leaves no bitmap, which is all the caller looks at.
    deviceContext->CreateBitmap(size, nullptr, 0, properties, target.ReleaseAndGetAddressOf());
    return target;
}

} // namespace

std::int32_t CDecodeSVG::PageDecode(const IDP_DecodeParams* params, IDP_DecodeResult* result)
{
    const float scale = UsesRequestRule(params->decodeMode)
                            ? RequestRuleScale(m_width, m_height, m_sizeFromAttributes != 0, params->requestedWidth,
                                               params->requestedHeight)
                            : BoxRuleScale(m_width, m_height);
    if (!m_document || !m_context || !m_deviceContext)
        return IDP_ERR_GENERAL;

    const TargetSize size = ScaledTargetSize(scale, m_width, m_height);
    ComPtr<ID2D1Bitmap1> target = CreateTargetBitmap(m_context, D2D1::SizeU(size.width, size.height));
    if (!target)
        return IDP_OK; // nothing drawn; the record stays as the host passed it

    m_deviceContext->SetTarget(target.Get());
    // The page's memory goes back when the decode ends, however it ends: left set, the target
    // would be kept by the device context for as long as the image is open.
    struct TargetRelease
    {
        ID2D1DeviceContext5* context;
        ~TargetRelease() { context->SetTarget(nullptr); }
    } const release{m_deviceContext.Get()};
    m_deviceContext->BeginDraw();
    // The background is filled in plain target pixels: the page transform of an earlier decode is
    // still set on the device context and must not move or shrink the fill.
    m_deviceContext->SetTransform(D2D1::IdentityMatrix());
    ComPtr<ID2D1SolidColorBrush> brush;
    m_deviceContext->CreateSolidColorBrush(GetBackgroundColorF(), brush.ReleaseAndGetAddressOf());
    if (!brush) {
        // Without the opaque background the page would show whatever the target held: give the
        // host nothing rather than that.
        m_deviceContext->EndDraw(nullptr, nullptr);
        return IDP_OK;
    }
    m_deviceContext->FillRectangle(D2D1::RectF(0.0f, 0.0f, scale * m_width, scale * m_height), brush.Get());
    // Scale and turn upside down, so the picture's bottom line lands in the first row of memory.
    m_deviceContext->SetTransform(D2D1::Matrix3x2F(scale, 0.0f, 0.0f, -scale, 0.0f, scale * m_height));
    m_deviceContext->DrawSvgDocument(m_document.Get());
    // A failed draw leaves a page of background only, which the host would take for the picture:
    // it gets no page, as when the document's worker is lost. The device context has put the
    // reason on the debugger output.
    if (FAILED(m_deviceContext->EndDraw(nullptr, nullptr)))
        return IDP_OK;

    CDIBPtr image = ReadBackBitmap(m_context, target);
    // Each page-sized block goes as soon as the next holds its pixels, so that the host holds
    // about two pages at a time and the next block can be had from the memory just given back.
    m_deviceContext->SetTarget(nullptr);
    target.Reset();
    if (image) {
        CDIBPtr copy = CopyTo24BitDIB(image, nullptr, nullptr);
        image.Reset();
        if (copy) {
            result->trailing = 0;
            result->bitmap = copy.Get()->CreatePackedDIB(); // the host owns the block from here
        }
    }
    return IDP_OK;
}
