#include "decoder/CDecodeSVG.h"

#include "SizeMath.h"
#include "entry/ModuleLifetimeToken.h"
#include "platform/MemStream.h"
#include "render/Direct2DContext.h"

namespace {

// The initial viewport of every document, before its own size is known.
inline constexpr float kInitialViewport = 2000.0f;

} // namespace

CDecodeSVG::CDecodeSVG(const IDP_OpenParams& request) : DecodeImg(request) {}

CDecodeSVG::~CDecodeSVG()
{
    // The document goes before the devices it was made on; member order would reverse this.
    m_document.Reset();
    m_context.reset();
    m_d3dDevice.Reset();
    m_dxgiDevice.Reset();
    m_deviceContext.Reset();
}

std::int32_t CDecodeSVG::GetImageInfo(IDP_ImageInfo* info)
{
    if (!m_sizeKnown && !EnsureImageSize())
        return IDP_ERR_GENERAL; // the record stays untouched
    info->reserved = 0;
    info->formatTag = IDP_FORMAT_TAG_SVG;
    info->width = TruncateToInt32(m_width);
    info->height = TruncateToInt32(m_height);
    info->bitsPerChannel = 8;
    info->channelCount = 3;
    info->pageCount = 1;
    return IDP_OK;
}

std::int32_t CDecodeSVG::GetPageInfo(std::int32_t page, IDP_PageInfo* info)
{
    if (page != 0)
        return IDP_ERR_BAD_PAGE; // checked before anything is loaded
    if (!m_sizeKnown && !EnsureImageSize())
        return IDP_ERR_GENERAL;
    info->reserved = 0;
    info->width = TruncateToInt32(m_width);
    info->height = TruncateToInt32(m_height);
    info->bitsPerChannel = 8;
    info->channelCount = 3;
    return IDP_OK;
}

bool CDecodeSVG::LoadDocument()
{
    const CModuleLifetimeRef token;
    if (!token)
        return false; // the library is not initialised, or is going away

    // A new context on every load: nothing is shared between images.
    m_context = CreateDirect2DContext(m_d3dDevice, m_dxgiDevice);
    if (!m_context)
        return false;
    m_deviceContext = m_context->GetDeviceContext();
    if (!m_deviceContext)
        return false;

    const std::uint32_t bytesNeeded =
        static_cast<std::uint32_t>(m_readPosition - m_request.data) + m_request.dataSize;
    if (bytesNeeded > m_bytesAvailable && m_request.fetch != nullptr)
        m_request.fetch(m_request.fetchContext, bytesNeeded, &m_bytesAvailable);

    // The document parses a copy: the host's bytes are not read after the open.
    ComPtr<IStream> stream = ComPtr<IStream>::Attach(SHCreateMemStream(m_request.data, m_request.dataSize));
    m_document.Reset();
    const HRESULT hr = m_deviceContext->CreateSvgDocument(stream.Get(), D2D1::SizeF(kInitialViewport, kInitialViewport),
                                                          m_document.ReleaseAndGetAddressOf());
    return hr == S_OK && m_document;
}

bool CDecodeSVG::EnsureImageSize()
{
    if (!m_sizeKnown && !LoadDocument()) {
        m_document.Reset();
        return false;
    }
    if (!m_document)
        return false;
    ComPtr<ID2D1SvgElement> root;
    m_document->GetRoot(root.ReleaseAndGetAddressOf());
    if (!root)
        return false;

    if (root->IsAttributeSpecified(TEXT("width"), nullptr)) {
        float width = 0.0f, height = 0.0f;
        if (FAILED(root->GetAttributeValue(TEXT("width"), D2D1_SVG_ATTRIBUTE_POD_TYPE_FLOAT, &width, sizeof width)))
            return false;
        if (FAILED(root->GetAttributeValue(TEXT("height"), D2D1_SVG_ATTRIBUTE_POD_TYPE_FLOAT, &height, sizeof height)))
            return false;
        m_document->SetViewportSize(D2D1::SizeF(width, height));
        m_width = width;
        m_height = height;
        m_sizeFromAttributes = 1;
    }
    // A NaN counts as a size here, and -0.0 as none.
    if (m_width != 0.0f && m_height != 0.0f) {
        m_sizeKnown = 1;
        return true;
    }
    if (root->IsAttributeSpecified(TEXT("viewBox"), nullptr)) {
        D2D1_SVG_VIEWBOX viewBox{};
        if (FAILED(root->GetAttributeValue(TEXT("viewBox"), D2D1_SVG_ATTRIBUTE_POD_TYPE_VIEWBOX, &viewBox, sizeof viewBox)))
            return false;
        m_document->SetViewportSize(D2D1::SizeF(viewBox.width, viewBox.height));
        m_width = viewBox.width;
        m_height = viewBox.height;
        m_sizeFromAttributes = 0;
    }
    m_sizeKnown = 1;
    return true;
}
