/*
 * Parses a document with one engine shared by the whole process and draws it into a plain 32-bit
 * buffer. A document is an id held in that engine, so parsing, drawing and releasing all go
 * through the same instance. Drawing already leaves the rows bottom-up, and the final copy just
 * narrows them to 24 bits.
 */
#include "FloorRender.h"

#include <cstring>

#include "Engine.h"
#include "worker/ResvgEngine.h"

namespace glyphora::bench {

namespace {

// Built on first use; C++ makes that initialisation happen once even when several threads arrive
// together.
platform::svg::Engine& Engine()
{
    static const std::unique_ptr<platform::svg::Engine> engine = platform::svg::CreateResvgEngine();
    return *engine;
}

} // namespace

void SetUpFloorEngine()
{
    Engine();
}

std::unique_ptr<FloorDocument> FloorDocument::Parse(const std::vector<unsigned char>& bytes, std::string& error)
{
    platform::svg::LoadResult loaded = Engine().Load(bytes.data(), bytes.size());
    // Id 0 marks a failed load, so no FloorDocument ever owns it and the destructor can release
    // without a check.
    if (loaded.id == 0) {
        error = loaded.error.empty() ? "resvg cannot parse the file" : loaded.error;
        return nullptr;
    }
    return std::unique_ptr<FloorDocument>(new FloorDocument(loaded.id));
}

FloorDocument::~FloorDocument()
{
    Engine().Release(id_);
}

bool FloorDocument::Render24(const IntrinsicSize& size, const Target& target, Bitmap24& out,
                             std::string* error) const
{
    const std::size_t stride = std::size_t{4} * target.width;
    const std::size_t bytes = stride * target.height;
    const std::unique_ptr<unsigned char, FreeDeleter> pixels(static_cast<unsigned char*>(std::malloc(bytes)));
    // malloc may return null for zero bytes, so null is an error just when something was asked
    // for.
    if (!pixels && bytes != 0) {
        if (error != nullptr)
            *error = "out of memory";
        return false;
    }
    // Opaque white, premultiplied: every byte 0xff. The fill covers the whole page, since the page
    // is the scaled size truncated.
    std::memset(pixels.get(), 0xff, bytes);
    platform::svg::PixelTarget page;
    page.pixels = pixels.get();
    page.size = bytes;
    page.width = target.width;
    page.height = target.height;
    page.stride = static_cast<std::uint32_t>(stride);
    // The page transform the plug-in sets, in the single precision it computes it in.
    const float s = target.scale;
    platform::svg::Transform transform;
    // Maps y to s * (height - y): with height 100 and scale 0.5, the top edge lands at 50 and the
    // bottom at 0. The picture is thus drawn upside down, and the copy below must not flip again.
    transform.xx = s;
    transform.yy = -s;
    transform.y0 = static_cast<double>(s * size.height);
    std::string reason;
    if (Engine().Draw(id_, page, transform, size.width, size.height, reason) != platform::svg::DrawOutcome::Drawn) {
        if (error != nullptr)
            *error = reason;
        return false;
    }
    return CopyTo24(pixels.get(), stride, target.width, target.height, false, out);
}

bool FloorDocument::RenderTo24(const IntrinsicSize& size, const Target& target, unsigned* checksum,
                               std::string* error) const
{
    Bitmap24 bitmap;
    if (!Render24(size, target, bitmap, error))
        return false;
    // Adds to the caller's value, so one checksum can run over many renders.
    if (checksum != nullptr)
        *checksum += Sample(bitmap);
    return true;
}

bool FloorParseAndRender(const std::vector<unsigned char>& bytes, const IntrinsicSize& size, const Target& target,
                         unsigned* checksum, Bitmap24* keep, std::string* error)
{
    std::string reason;
    const std::unique_ptr<FloorDocument> doc = FloorDocument::Parse(bytes, reason);
    if (!doc) {
        if (error != nullptr)
            *error = reason;
        return false;
    }
    // With keep set, checksum is left untouched.
    if (keep != nullptr)
        return doc->Render24(size, target, *keep, error);
    return doc->RenderTo24(size, target, checksum, error);
}

} // namespace glyphora::bench
