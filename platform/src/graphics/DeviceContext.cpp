/*
 * Draws rectangles and SVG documents into a target bitmap between BeginDraw and EndDraw. The
 * drawing calls return nothing: Fail keeps the first failure, and EndDraw reports and clears it.
 * An opaque fill of the whole target is only noted in m_background; the next document draw takes
 * it along, or LayBackground fills it when something else comes first. Whatever does draw gets its
 * pixels through DrawingTarget, which checks the state and has the bitmap prepare its memory.
 */
#include "graphics/DeviceContext.h"

#include "common/Utf16.h"
#include "graphics/Control.h"
#include "graphics/Raster.h"
#include "graphics/SvgDocument.h"
#include "platform/DebugOutput.h"

namespace platform::graphics {

HRESULT Device::CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options, ID2D1DeviceContext5** deviceContext)
{
    if (deviceContext == nullptr)
        return E_POINTER;
    *deviceContext = nullptr;
    if (options != D2D1_DEVICE_CONTEXT_OPTIONS_NONE &&
        options != D2D1_DEVICE_CONTEXT_OPTIONS_ENABLE_MULTITHREADED_OPTIMIZATIONS)
        return E_INVALIDARG;
    // The context holds a reference to this device, so the device outlives it. Lack of memory
    // comes back as a result code, not as an exception.
    DeviceContext* created = new (std::nothrow) DeviceContext(ComPtr<Device>(this));
    if (created == nullptr)
        return E_OUTOFMEMORY;
    *deviceContext = created;
    return S_OK;
}

void DeviceContext::Fail(HRESULT hr, const char* reason, std::string_view detail)
{
    // Later failures are dropped, so EndDraw names the first thing that went wrong and not its
    // consequences.
    if (m_failure != S_OK)
        return;
    // Set before the reason is built, because the string may throw when it grows.
    m_failure = hr;
    try {
        m_reason = reason;
        m_reason += detail;
    } catch (...) {
        m_reason.clear(); // the failure is kept without its reason
    }
}

HRESULT DeviceContext::CreateSolidColorBrush(const D2D1_COLOR_F& color, const D2D1_BRUSH_PROPERTIES* brushProperties,
                                             ID2D1SolidColorBrush** brush)
{
    if (brush == nullptr)
        return E_POINTER;
    *brush = new (std::nothrow) SolidColorBrush(color, brushProperties ? brushProperties->opacity : 1.0f);
    return *brush ? S_OK : E_OUTOFMEMORY;
}

void DeviceContext::GetTransform(D2D1_MATRIX_3X2_F* transform) const
{
    if (transform != nullptr)
        *transform = m_transform;
}

void DeviceContext::BeginDraw()
{
    // A repeated call does not start afresh: target, held background and earlier failure stay. A
    // failure kept before drawing began, such as a refused target, is not cleared here either and
    // comes out of EndDraw.
    if (m_drawing)
        Fail(D2DERR_WRONG_STATE, "BeginDraw while drawing");
    m_drawing = true;
}

void DeviceContext::LayBackground()
{
    if (!m_background)
        return;
    // Taken and cleared first, so the held fill is tried once even if the target cannot be
    // prepared.
    const D2D1_COLOR_F color = *m_background;
    m_background.reset();
    svg::PixelTarget target;
    if (!DrawingTarget(target, 0, true))
        return;
    const D2D1_SIZE_U size = m_target->GetPixelSize();
    // The rectangle is in target pixels and ignores m_transform, which may have changed since the
    // fill was held back. A fill from -10 to 810 on a target 800 wide is laid as 0 to 800.
    const D2D1_RECT_F whole{0.0f, 0.0f, static_cast<FLOAT>(size.width), static_cast<FLOAT>(size.height)};
    const bool filled = graphics::FillRectangle(target, svg::Transform{}, whole, color, 1.0f);
    // The bitmap was prepared on the promise that every pixel would be overwritten, so it has to
    // hear whether that happened.
    m_target->Covered(filled);
    if (!filled)
        Fail(E_FAIL, "the fill failed");
}

HRESULT DeviceContext::EndDraw(D2D1_TAG* tag1, D2D1_TAG* tag2)
{
    if (tag1 != nullptr)
        *tag1 = 0;
    if (tag2 != nullptr)
        *tag2 = 0;
    // A failure already kept stays for the EndDraw that closes a real drawing.
    if (!m_drawing)
        return D2DERR_WRONG_STATE;
    // Must run while m_drawing is still true, or DrawingTarget would refuse it, and before
    // m_failure is read, so that a failed fill is reported by this call.
    LayBackground();
    m_drawing = false;
    const HRESULT failure = m_failure;
    // Cleared so that the context can draw again after a failure.
    m_failure = S_OK;
    if (failure != S_OK) {
        // The caller gets only the code; whoever debugs the page needs the reason.
        try {
            const std::u16string line = u"Glyphora: drawing failed: " + Utf8ToUtf16(m_reason) + u"\n";
            OutputDebugStringW(line.c_str());
        } catch (...) {
            // The line is lost, the failure is not.
        }
    }
    m_reason.clear();
    return failure;
}

HRESULT DeviceContext::CreateBitmap(D2D1_SIZE_U size, const void* data, UINT32 pitch,
                                    const D2D1_BITMAP_PROPERTIES1& properties, ID2D1Bitmap1** bitmap)
{
    if (bitmap == nullptr)
        return E_POINTER;
    *bitmap = nullptr;
    return Guarded([&] {
        ComPtr<Bitmap> created;
        const HRESULT hr = Bitmap::Create(size, data, pitch, properties, created);
        *bitmap = created.Detach();
        return hr;
    });
}

void DeviceContext::SetTarget(ID2D1Image* image)
{
    if (m_drawing)
        LayBackground(); // on the target it was meant for
    m_background.reset();
    if (image == nullptr) {
        m_target.Reset();
        return;
    }
    ComPtr<Bitmap> bitmap = Recognise<Bitmap>(image);
    // A refused image also removes the old target, so later calls cannot draw into the wrong
    // bitmap. Their "no target" failures do not replace this one, as Fail keeps the first.
    if (!bitmap || (bitmap->GetOptions() & D2D1_BITMAP_OPTIONS_TARGET) == 0) {
        m_target.Reset();
        Fail(D2DERR_INVALID_TARGET, "the target is not a target bitmap");
        return;
    }
    m_target = std::move(bitmap);
}

void DeviceContext::GetTarget(ID2D1Image** image) const
{
    if (image != nullptr)
        HandOut(m_target, image);
}

void DeviceContext::SetUnitMode(D2D1_UNIT_MODE unitMode)
{
    // There is no result to return, so an unknown mode is ignored and the previous one stays.
    if (unitMode == D2D1_UNIT_MODE_DIPS || unitMode == D2D1_UNIT_MODE_PIXELS)
        m_unitMode = unitMode;
}

bool DeviceContext::DrawingTarget(svg::PixelTarget& target, svg::DocumentId drawer, bool covering)
{
    if (!m_drawing || !m_target) {
        Fail(D2DERR_WRONG_STATE, m_drawing ? "no target" : "drawing outside BeginDraw and EndDraw");
        return false;
    }
    // m_lastDrawer is still the document drawn before this call; DrawSvgDocument updates it only
    // afterwards.
    if (!m_target->PrepareForDrawing(target, drawer, m_lastDrawer, covering)) {
        Fail(E_OUTOFMEMORY, "no memory for the target's pixels");
        return false;
    }
    return true;
}

void DeviceContext::FillRectangle(const D2D1_RECT_F& rect, ID2D1Brush* brush)
{
    const ComPtr<SolidColorBrush> solid = Recognise<SolidColorBrush>(brush);
    if (!solid) {
        Fail(E_INVALIDARG, "not a solid colour brush");
        return;
    }
    // An opaque fill of the whole target in plain pixels (a page's background) leaves nothing of
    // what the memory held before: it need not be cleared first.
    const D2D1_SIZE_U size = m_target ? m_target->GetPixelSize() : D2D1_SIZE_U{0, 0};
    const D2D1_MATRIX_3X2_F& t = m_transform;
    // On an 800 by 600 target with the identity transform, an opaque fill of (0, 0, 800, 600) or
    // anything larger covers it; one ending at 799.5 does not and is drawn at once.
    const bool covering = t._11 == 1.0f && t._12 == 0.0f && t._21 == 0.0f && t._22 == 1.0f && t._31 == 0.0f &&
                          t._32 == 0.0f && solid->GetOpacity() == 1.0f && solid->GetColor().a == 1.0f &&
                          rect.left <= 0.0f && rect.top <= 0.0f && rect.right >= static_cast<FLOAT>(size.width) &&
                          rect.bottom >= static_cast<FLOAT>(size.height);
    // A forced failure is not held back; it takes the path below, where it is reported.
    if (const HRESULT forced = ForcedDrawResult(DrawCall::FillRectangle); SUCCEEDED(forced) && covering) {
        if (!m_drawing || !m_target) {
            Fail(D2DERR_WRONG_STATE, m_drawing ? "no target" : "drawing outside BeginDraw and EndDraw");
            return;
        }
        m_background = solid->GetColor(); // covers whatever was held back before it
        return;
    }
    // An earlier held background belongs under this rectangle, so it is filled first.
    LayBackground();
    svg::PixelTarget target;
    if (!DrawingTarget(target, 0, covering))
        return;
    if (const HRESULT forced = ForcedDrawResult(DrawCall::FillRectangle); FAILED(forced)) {
        // The target was prepared as if it would be covered, but nothing was filled.
        if (covering)
            m_target->Covered(false);
        Fail(forced, "the fill failed: forced by the test control");
        return;
    }
    const bool filled =
        graphics::FillRectangle(target, ToEngineTransform(m_transform), rect, solid->GetColor(), solid->GetOpacity());
    if (covering)
        m_target->Covered(filled);
    if (!filled)
        Fail(E_FAIL, "the fill failed");
}

HRESULT DeviceContext::CreateSvgDocument(IStream* inputXmlStream, D2D1_SIZE_F viewportSize,
                                         ID2D1SvgDocument** svgDocument)
{
    if (svgDocument == nullptr)
        return E_POINTER;
    *svgDocument = nullptr;
    ComPtr<SvgDocument> created;
    const HRESULT hr = SvgDocument::Create(inputXmlStream, viewportSize, created);
    *svgDocument = created.Detach();
    return hr;
}

void DeviceContext::DrawSvgDocument(ID2D1SvgDocument* svgDocument)
{
    const ComPtr<SvgDocument> document = Recognise<SvgDocument>(svgDocument);
    if (!document) {
        Fail(E_INVALIDARG, "not a document of this library");
        return;
    }
    const svg::Transform transform = ToEngineTransform(m_transform);
    const HRESULT forced = ForcedDrawResult(DrawCall::DrawSvgDocument);
    // The background held back goes under the picture, in the engine's one pass over the page;
    // where the engine draws nothing, it is filled here.
    const bool withBackground = m_background && SUCCEEDED(forced) && IsDrawable(transform) && document->Draws();
    // Comes before the document is drawn, so that the picture ends up on top.
    if (!withBackground)
        LayBackground();
    svg::PixelTarget target;
    // A background taken along covers the whole target, hence the covering flag.
    if (!DrawingTarget(target, document->EngineId(), withBackground))
        return;
    m_lastDrawer = document->EngineId();
    // Such a transform draws nothing and is not a failure. Any held background has been laid
    // above, since withBackground is false here.
    if (!IsDrawable(transform))
        return;
    if (withBackground) {
        // Alpha can be left out: only fills with alpha and opacity 1 are held back.
        target.background = svg::OpaquePixel(m_background->r, m_background->g, m_background->b);
        m_background.reset();
    }
    std::string reason;
    svg::DrawOutcome outcome = svg::DrawOutcome::Drawn;
    if (FAILED(forced)) {
        // Only the recreate code counts as a lost target; any other forced code reaches the caller
        // as E_FAIL.
        outcome = forced == D2DERR_RECREATE_TARGET ? svg::DrawOutcome::Lost : svg::DrawOutcome::Failed;
        reason = "forced by the test control";
    } else {
        outcome = document->Draw(target, transform, reason);
    }
    switch (outcome) {
    case svg::DrawOutcome::Drawn:
        break;
    case svg::DrawOutcome::Failed:
        Fail(E_FAIL, "the engine could not draw the document: ", reason);
        break;
    case svg::DrawOutcome::Lost:
        // The bitmap is marked as well, so the loss is known to the target and not only to this
        // context.
        m_target->MarkLost();
        Fail(D2DERR_RECREATE_TARGET, "the document's worker was lost: ", reason);
        break;
    }
}

} // namespace platform::graphics
