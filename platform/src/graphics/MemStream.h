// The memory stream. Its bytes are held in a shared, immutable block, so a document made from the
// stream can keep them without copying; a write gives the stream a block of its own first.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/ComObject.h"
#include "platform/MemStream.h"

namespace platform::graphics {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class MemoryStream final : public ComObject<IStream>
{
public:
    static constexpr IID kClassId = {0xC9AAA615, 0x5CF0, 0x4218, {0x95, 0xE8, 0x76, 0xF1, 0xE9, 0x46, 0xBB, 0x25}};

    explicit MemoryStream(std::shared_ptr<std::vector<std::uint8_t>> bytes) : m_bytes(std::move(bytes)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<MemoryStream, ISequentialStream, IStream>(this, riid, object);
    }
    HRESULT Read(void* buffer, ULONG count, ULONG* bytesRead) override;
    HRESULT Write(const void* buffer, ULONG count, ULONG* bytesWritten) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;

    // Everything from the position to the end, as a block the caller may keep; the position moves
    // to the end, as reading it all would.
    SharedBytes TakeRemainder();

private:
    ~MemoryStream() override = default;
    // A block of this stream's own, for writing.
    std::vector<std::uint8_t>& Own();

    std::shared_ptr<std::vector<std::uint8_t>> m_bytes; // changed only while not shared
    std::uint64_t m_position = 0;
};

} // namespace platform::graphics
