// One open image: its document, rendering context and intrinsic size.
// Used by one thread at a time; no lock. Created and destroyed by the entry points.
#pragma once
#include <cstdint>
#include <memory>

#include "decoder/DecodeImg.h"
#include "platform/ComPtr.h"
#include "platform/D2D1.h"
#include "platform/D3D11.h"
#include "platform/DXGI.h"

class CDirect2DContext5Wrapper;

class CDecodeSVG final : public DecodeImg
{
public:
    explicit CDecodeSVG(const IDP_OpenParams& request); // copies the request, parses nothing
    ~CDecodeSVG() override;                             // releases the document first

    std::int32_t GetImageInfo(IDP_ImageInfo* info) override;
    std::int32_t GetPageInfo(std::int32_t page, IDP_PageInfo* info) override;
    std::int32_t PageDecode(const IDP_DecodeParams* params, IDP_DecodeResult* result) override;

private:
    bool LoadDocument();    // true when a document was parsed
    bool EnsureImageSize(); // true when the intrinsic size is established

    // Each reference releases itself; the destructor fixes the order.
    ComPtr<ID2D1SvgDocument> m_document;
    ComPtr<ID2D1DeviceContext5> m_deviceContext;
    ComPtr<IDXGIDevice3> m_dxgiDevice;
    ComPtr<ID3D11Device2> m_d3dDevice;
    std::shared_ptr<CDirect2DContext5Wrapper> m_context;
    float m_width = 0.0f;
    float m_height = 0.0f;
    std::int32_t m_sizeFromAttributes = 1;
    std::int32_t m_sizeKnown = 0;
};
