// The floor a plug-in is measured against: the engine the worker runs (resvg through our crate,
// fonts set up as the worker sets them up), called in this process with a plain pixel buffer.
// The page is what the worker draws: the background colour filled, the picture composited over
// it scaled and turned upside down, then the one 32-to-24-bit copy into a fresh buffer that any
// plug-in handing out a 24-bit bitmap has to make.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap24.h"
#include "TargetSize.h"

namespace glyphora::bench {

// Creates the engine and sets up its fonts, once per process; later calls do nothing. The first
// parse does it otherwise, so call it before timing anything.
void SetUpFloorEngine();

// A parsed document; released when destroyed.
class FloorDocument
{
public:
    // Parses the bytes (plain or gzip-compressed) as the worker does; empty with the reason in
    // error on failure.
    static std::unique_ptr<FloorDocument> Parse(const std::vector<unsigned char>& bytes, std::string& error);
    ~FloorDocument();
    FloorDocument(const FloorDocument&) = delete;
    FloorDocument& operator=(const FloorDocument&) = delete;

    // Draws at the target over an opaque white background with size as the viewport, converts to
    // a fresh 24-bit bottom-up buffer and frees it. False (the reason in error, if not null) when
    // the engine fails. checksum (if not null) receives a byte of the result.
    bool RenderTo24(const IntrinsicSize& size, const Target& target, unsigned* checksum,
                    std::string* error = nullptr) const;
    // The same, handing the buffer to the caller.
    bool Render24(const IntrinsicSize& size, const Target& target, Bitmap24& out,
                  std::string* error = nullptr) const;

private:
    explicit FloorDocument(std::uint64_t id) : id_(id) {}
    std::uint64_t id_; // the engine's document
};

// Parse, render and convert, as one iteration of the floor; keep (if not null) receives the
// buffer instead of it being freed.
bool FloorParseAndRender(const std::vector<unsigned char>& bytes, const IntrinsicSize& size, const Target& target,
                         unsigned* checksum, Bitmap24* keep = nullptr, std::string* error = nullptr);

} // namespace glyphora::bench
