// The records exchanged with the host, with the field order, widths and natural alignment of
// 64-bit code. A separately built host depends on these layouts; the asserts below hold them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

class DecodeImg; // the decoder behind an image handle; opaque to the host

// Result codes of the IDP_ entry points and of the decoder's operations.
inline constexpr std::int32_t IDP_OK = 0;
inline constexpr std::int32_t IDP_ERR_GENERAL = -1;
inline constexpr std::int32_t IDP_ERR_NOT_SUPPORTED = -4;
inline constexpr std::int32_t IDP_ERR_CANNOT_OPEN = -6;
inline constexpr std::int32_t IDP_ERR_BAD_PAGE = -9;

// "SVG" and a zero byte, read as a little-endian 32-bit value.
inline constexpr std::uint32_t IDP_FORMAT_TAG_SVG = 0x475653;

// Passed to IDP_Init; the plug-in reads none of it.
struct IDP_InitParams
{
    std::uint64_t reserved[4];
};

struct IDP_FormatInfo
{
    std::uint32_t reserved;
    std::uint32_t formatTag;
    char description[40];
    char shortName[8];
    const char* name;
    char shortName2[8];
    std::uint64_t flags;
    const char* mimeType;
};

struct IDP_PlugInInfo
{
    std::uint32_t reserved0;
    std::uint32_t interfaceLevel;
    char description[40];
    std::uint32_t reserved1;
    std::uint32_t formatCount;
    IDP_FormatInfo* formats;
};

// Makes the first bytesNeeded bytes at the request's data readable; may store the new count of
// available bytes through bytesAvailable. Its return value is ignored.
using IDP_FetchCallback = std::int32_t (*)(void* context, std::uint32_t bytesNeeded,
                                          std::uint32_t* bytesAvailable);

struct IDP_OpenParams
{
    std::uint32_t request;
    const WCHAR* fileName; // UTF-16, may be null
    const BYTE* data;
    std::uint32_t dataSize;
    IDP_FetchCallback fetch;
    void* fetchContext;
};

struct IDP_OpenParamsA
{
    std::uint32_t request;
    const char* fileName; // the calling thread's locale code set, may be null
    const BYTE* data;
    std::uint32_t dataSize;
    IDP_FetchCallback fetch;
    void* fetchContext;
};

struct IDP_ImageInfo
{
    std::int32_t reserved;
    std::uint32_t formatTag;
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitsPerChannel;
    std::int32_t channelCount;
    std::int32_t pageCount;
    std::uint32_t hostWords[3]; // never written by the plug-in
};

struct IDP_PageInfo
{
    std::int32_t reserved;
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitsPerChannel;
    std::int32_t channelCount;
};

struct IDP_DecodeParams
{
    BYTE leading[24]; // not read
    std::int32_t requestedWidth;
    std::int32_t requestedHeight;
    std::int32_t decodeMode; // 0 and 3: scale toward the request; others: enlarge into 4000 x 2000
};

struct IDP_DecodeResult
{
    std::uint64_t leading; // never written
    HGLOBAL bitmap;        // packed bottom-up 24-bit DIB; the host owns and frees it
    std::uint64_t trailing;
};

static_assert(offsetof(IDP_FormatInfo, formatTag) == 4);
static_assert(offsetof(IDP_FormatInfo, description) == 8);
static_assert(offsetof(IDP_FormatInfo, shortName) == 48);
static_assert(offsetof(IDP_FormatInfo, name) == 56);
static_assert(offsetof(IDP_FormatInfo, shortName2) == 64);
static_assert(offsetof(IDP_FormatInfo, flags) == 72);
static_assert(offsetof(IDP_FormatInfo, mimeType) == 80);
static_assert(sizeof(IDP_FormatInfo) == 88);

static_assert(offsetof(IDP_PlugInInfo, interfaceLevel) == 4);
static_assert(offsetof(IDP_PlugInInfo, description) == 8);
static_assert(offsetof(IDP_PlugInInfo, reserved1) == 48);
static_assert(offsetof(IDP_PlugInInfo, formatCount) == 52);
static_assert(offsetof(IDP_PlugInInfo, formats) == 56);
static_assert(sizeof(IDP_PlugInInfo) == 64);

static_assert(offsetof(IDP_OpenParams, fileName) == 8);
static_assert(offsetof(IDP_OpenParams, data) == 16);
static_assert(offsetof(IDP_OpenParams, dataSize) == 24);
static_assert(offsetof(IDP_OpenParams, fetch) == 32);
static_assert(offsetof(IDP_OpenParams, fetchContext) == 40);
static_assert(sizeof(IDP_OpenParams) == 48);
static_assert(offsetof(IDP_OpenParamsA, fileName) == 8);
static_assert(offsetof(IDP_OpenParamsA, fetchContext) == 40);
static_assert(sizeof(IDP_OpenParamsA) == 48);

static_assert(offsetof(IDP_ImageInfo, formatTag) == 4);
static_assert(offsetof(IDP_ImageInfo, width) == 8);
static_assert(offsetof(IDP_ImageInfo, pageCount) == 24);
static_assert(sizeof(IDP_ImageInfo) == 40);
static_assert(sizeof(IDP_PageInfo) == 20);

static_assert(offsetof(IDP_DecodeParams, requestedWidth) == 24);
static_assert(offsetof(IDP_DecodeParams, requestedHeight) == 28);
static_assert(offsetof(IDP_DecodeParams, decodeMode) == 32);
static_assert(sizeof(IDP_DecodeParams) == 36);

static_assert(offsetof(IDP_DecodeResult, bitmap) == 8);
static_assert(offsetof(IDP_DecodeResult, trailing) == 16);
static_assert(sizeof(IDP_DecodeResult) == 24);
