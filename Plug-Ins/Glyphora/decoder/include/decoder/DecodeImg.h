// The abstract decoder behind an image handle. The host reaches it only through the virtual
// operations; the slot order is part of the handle's contract with the entry points.
#pragma once
#include <cstdint>

#include "entry/IDP_Records.h"

class DecodeImg
{
public:
    explicit DecodeImg(const IDP_OpenParams& request)
        : m_request(request), m_readPosition(request.data), m_bytesAvailable(0)
    {
    }
    virtual ~DecodeImg() = default; // owns none of the request's pointers
    DecodeImg(const DecodeImg&) = delete;
    DecodeImg& operator=(const DecodeImg&) = delete;

    virtual std::int32_t GetImageInfo(IDP_ImageInfo* info) = 0;
    virtual std::int32_t GetPageInfo(std::int32_t page, IDP_PageInfo* info) = 0;
    virtual std::int32_t Reserved4() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t Reserved5() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t PageDecode(const IDP_DecodeParams* params, IDP_DecodeResult* result) = 0;
    virtual std::int32_t Reserved7() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t Reserved8() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t Reserved9() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t Reserved10() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t Reserved11() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t Reserved12() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t Reserved13() { return IDP_ERR_NOT_SUPPORTED; }
    virtual std::int32_t Reserved14() { return IDP_ERR_NOT_SUPPORTED; }

protected:
    IDP_OpenParams m_request;
    const BYTE* m_readPosition;     // start of the bytes not yet consumed; never advanced here
    std::uint32_t m_bytesAvailable; // the fetch callback may update it
};
