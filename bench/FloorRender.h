// The floor a plug-in is measured against: librsvg and cairo called directly at the same scale
// over the same background fill, plus the one 32-to-24-bit copy that any plug-in handing out a
// 24-bit bitmap has to make (which also turns the rows bottom-up).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TargetSize.h"

namespace glyphora::bench {

struct FreeDeleter
{
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};

// A 24-bit bottom-up pixel buffer, rows padded to 4 bytes.
struct Bitmap24
{
    std::unique_ptr<unsigned char, FreeDeleter> bits;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// A parsed document; released when destroyed.
class FloorDocument
{
public:
    // Parses the bytes at 96 dpi; empty with the reason in error on failure.
    static std::unique_ptr<FloorDocument> Parse(const std::vector<unsigned char>& bytes,
                                                std::string& error);
    ~FloorDocument();
    FloorDocument(const FloorDocument&) = delete;
    FloorDocument& operator=(const FloorDocument&) = delete;

    // width and height when both are given in absolute units, else the viewBox; empty when
    // neither gives a size.
    std::optional<IntrinsicSize> Size() const;

    // Renders at the target over an opaque white background, converts to a fresh 24-bit
    // bottom-up buffer and frees it. Returns false when cairo or librsvg fail. checksum (if not
    // null) receives a byte of the result so the work cannot be optimised away.
    bool RenderTo24(const IntrinsicSize& size, const Target& target, unsigned* checksum) const;
    // The same, handing the buffer to the caller.
    bool Render24(const IntrinsicSize& size, const Target& target, Bitmap24& out) const;

private:
    explicit FloorDocument(void* handle) : handle_(handle) {}
    void* handle_; // RsvgHandle, kept out of this header
};

// Parse, render and convert, as one iteration of the floor; keep (if not null) receives the
// buffer instead of it being freed.
bool FloorParseAndRender(const std::vector<unsigned char>& bytes, const IntrinsicSize& size,
                         const Target& target, unsigned* checksum, Bitmap24* keep = nullptr);

// True when every pixel of the 24-bit rows has the same colour (a page of background only).
bool IsUniform24(const unsigned char* pixels, std::size_t width, std::size_t height,
                 std::size_t stride);

} // namespace glyphora::bench
