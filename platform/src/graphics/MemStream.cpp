/*
 * Implements a byte stream in memory. Read, Write, Seek and TakeRemainder share one position,
 * which may lie beyond the end: reading there yields nothing, and writing there first grows the
 * block. Write and SetSize reach the bytes through Own, so blocks handed out by TakeRemainder do
 * not change. SHCreateMemStream starts a stream on a copy of the caller's data.
 */
#include "graphics/MemStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::graphics {

HRESULT MemoryStream::Read(void* buffer, ULONG count, ULONG* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (buffer == nullptr && count != 0)
        return STG_E_INVALIDPOINTER;
    const std::uint64_t size = m_bytes->size();
    // With 10 bytes, position 8 and count 5, this gives 2 and the call returns S_FALSE. The test
    // for a position beyond the end keeps the subtraction from wrapping.
    const ULONG available = m_position >= size ? 0 : static_cast<ULONG>(std::min<std::uint64_t>(count, size - m_position));
    if (available != 0)
        std::memcpy(buffer, m_bytes->data() + m_position, available);
    m_position += available;
    if (bytesRead != nullptr)
        *bytesRead = available;
    return available == count ? S_OK : S_FALSE;
}

std::vector<std::uint8_t>& MemoryStream::Own()
{
    // Copy on write: documents made from the stream keep the block they were given. The count
    // only falls while another thread lets go, so a stale count costs at most a spare copy.
    if (m_bytes.use_count() != 1)
        m_bytes = std::make_shared<std::vector<std::uint8_t>>(*m_bytes);
    return *m_bytes;
}

HRESULT MemoryStream::Write(const void* buffer, ULONG count, ULONG* bytesWritten)
{
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    if (buffer == nullptr && count != 0)
        return STG_E_INVALIDPOINTER;
    return Guarded([&] {
        // Writing nothing neither grows the stream nor copies a shared block.
        if (count == 0)
            return S_OK;
        // Subtracting from the limit avoids overflow in position plus count. For 16 bytes the
        // highest position allowed is 4294967279.
        if (m_position > std::numeric_limits<std::uint32_t>::max() - std::uint64_t{count})
            return STG_E_MEDIUMFULL; // a memory stream holds at most 4 GiB
        std::vector<std::uint8_t>& bytes = Own();
        const std::size_t end = static_cast<std::size_t>(m_position + count);
        // Any gap is filled with zeros: 2 bytes written at position 10 of a 4-byte stream make it
        // 12 long, with bytes 4 to 9 zero. If growing throws, the position has not moved.
        if (bytes.size() < end)
            bytes.resize(end);
        std::memcpy(bytes.data() + m_position, buffer, count);
        m_position = end;
        if (bytesWritten != nullptr)
            *bytesWritten = count;
        return S_OK;
    });
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    std::int64_t base = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<std::int64_t>(m_position);
        break;
    case STREAM_SEEK_END:
        base = static_cast<std::int64_t>(m_bytes->size());
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    // Before the start is refused, and so is a position beyond what a signed 64-bit value holds.
    if ((move.QuadPart < 0 && base < -move.QuadPart) ||
        (move.QuadPart > 0 && move.QuadPart > std::numeric_limits<std::int64_t>::max() - base))
        return STG_E_INVALIDFUNCTION;
    // May go past the end: in a 10-byte stream, 5 from the end gives 15, and the size stays 10.
    m_position = static_cast<std::uint64_t>(base + move.QuadPart);
    if (newPosition != nullptr)
        newPosition->QuadPart = m_position;
    return S_OK;
}

HRESULT MemoryStream::SetSize(ULARGE_INTEGER newSize)
{
    if (newSize.QuadPart > std::numeric_limits<std::uint32_t>::max())
        return STG_E_MEDIUMFULL;
    return Guarded([&] {
        // The position stays where it was, even if the stream now ends before it. Added bytes are
        // zero.
        Own().resize(static_cast<std::size_t>(newSize.QuadPart));
        return S_OK;
    });
}

SharedBytes MemoryStream::TakeRemainder()
{
    const std::uint64_t size = m_bytes->size();
    const std::uint64_t from = std::min(m_position, size);
    // A position already past the end is not pulled back.
    m_position = std::max(m_position, size);
    // The whole block is shared without a copy; while the caller keeps it, the next write makes
    // Own copy it.
    if (from == 0)
        return m_bytes;
    // A part needs a block of its own: from position 4 of 10 bytes, the caller gets 6.
    return std::make_shared<const std::vector<std::uint8_t>>(m_bytes->begin() + static_cast<std::ptrdiff_t>(from),
                                                             m_bytes->end());
}

} // namespace platform::graphics

using namespace platform::graphics;

IStream* SHCreateMemStream(const BYTE* data, UINT count)
{
    // Null with a count of zero is allowed and gives an empty stream.
    if (data == nullptr && count != 0)
        return nullptr;
    try {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + count);
        return new MemoryStream(std::move(bytes));
    } catch (...) {
        return nullptr; // no memory for the copy
    }
}
