// The engine over resvg, in whichever process runs it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Engine.h"
#include "ipc/Protocol.h"

namespace platform::svg {

// Documents may come gzip-compressed: they are inflated under the document size cap first. The
// fonts are set up on first use (SetUpFonts). Rectangle fills are not this engine's: its
// FillRectangle fails.
std::unique_ptr<Engine> CreateResvgEngine();

// What a worker asks of it besides: a page may be drawn in bands of rows by several workers.
class ResvgWorkerEngine : public Engine
{
public:
    // Whether drawing the document in bands gives the pixels of drawing it whole; then, when
    // profile is given, what drawing it costs and where (all but the parse time, which the caller
    // measures).
    virtual bool BandsExact(DocumentId id, ipc::BandProfile* profile) = 0;
    // Draw, of the upright rows [firstRow, firstRow + rowCount) of the picture only (all of them
    // when rowCount is 0); the target's other rows are not touched.
    virtual DrawOutcome DrawRows(DocumentId id, const PixelTarget& target, const Transform& transform,
                                 double viewportWidth, double viewportHeight, std::uint32_t firstRow,
                                 std::uint32_t rowCount, std::string& error) = 0;
};
std::unique_ptr<ResvgWorkerEngine> CreateResvgWorkerEngine();

} // namespace platform::svg
