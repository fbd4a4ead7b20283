// Byte streams and the shell's memory stream over a private copy of a buffer.
#pragma once
#include "platform/Unknown.h"
#include "platform/WinTypes.h"

struct LARGE_INTEGER
{
    LONGLONG QuadPart;
};
struct ULARGE_INTEGER
{
    ULONGLONG QuadPart;
};

enum STREAM_SEEK : DWORD
{
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

struct ISequentialStream : IUnknown
{
    // Reads up to count bytes at the position and advances it. S_OK when count bytes were read,
    // S_FALSE when fewer (the end was reached). bytesRead may be null.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* bytesRead) = 0;
    // Writes count bytes at the position, growing the stream as needed; bytesWritten may be null.
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* bytesWritten) = 0;
};

struct IStream : ISequentialStream
{
    // Moves the position; newPosition (may be null) receives it. A position before the start
    // fails with STG_E_INVALIDFUNCTION; one past the end is allowed.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    // Truncates or extends (with zeros) the stream.
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
};

inline constexpr IID IID_ISequentialStream = {0x354052E1, 0x2AF9, 0x4CD4, {0x81, 0x4A, 0x68, 0x33, 0x5E, 0x1D, 0xB3, 0xDB}};
inline constexpr IID IID_IStream = {0x1FDC2CD3, 0x0F8A, 0x4A83, {0xA7, 0xCE, 0x0B, 0xBD, 0xFA, 0x62, 0x8F, 0x24}};
GLYPHORA_INTERFACE_ID(ISequentialStream, IID_ISequentialStream);
GLYPHORA_INTERFACE_ID(IStream, IID_IStream);

// A stream positioned at 0 over a copy of the count bytes at data, with one reference for the
// caller. Null when the copy cannot be made, or when data is null and count is not 0.
PLATFORM_API IStream* SHCreateMemStream(const BYTE* data, UINT count);
