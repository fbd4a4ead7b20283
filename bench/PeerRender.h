// The peer the plug-in is compared with: librsvg 2.54 and cairo called directly at the same scale
// over the same background fill, plus the same 32-to-24-bit copy (which also turns the rows
// bottom-up).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap24.h"
#include "TargetSize.h"

namespace glyphora::bench {

// A parsed document; released when destroyed.
class PeerDocument
{
public:
    // Parses the bytes at 96 dpi; empty with the reason in error on failure.
    static std::unique_ptr<PeerDocument> Parse(const std::vector<unsigned char>& bytes, std::string& error);
    ~PeerDocument();
    PeerDocument(const PeerDocument&) = delete;
    PeerDocument& operator=(const PeerDocument&) = delete;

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
    explicit PeerDocument(void* handle) : handle_(handle) {}
    void* handle_; // RsvgHandle, kept out of this header
};

// Parse, render and convert, as one iteration of the peer; keep (if not null) receives the
// buffer instead of it being freed.
bool PeerParseAndRender(const std::vector<unsigned char>& bytes, const IntrinsicSize& size, const Target& target,
                        unsigned* checksum, Bitmap24* keep = nullptr);

// The librsvg the program runs with, "major.minor.micro".
std::string PeerVersion();

} // namespace glyphora::bench
