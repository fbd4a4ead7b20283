// What the engine's client and its worker process say to each other. Every message is a frame
// on a Unix stream socket: a 32-bit length, then the bytes; a file descriptor may ride with the
// frame's first byte. Both ends are built from one tree, so the layouts need no versioning.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Engine.h"

namespace platform::svg::ipc {

// The file descriptor a freshly started engine process finds its control socket on.
inline constexpr int kControlFd = 3;

// The largest document the engine accepts, as given and after gzip decompression.
inline constexpr std::uint64_t kMaxDocumentBytes = svg::kMaxDocumentBytes;
// The largest frame either side accepts: a document, or the root attributes it reports (which
// the root scanner takes from at most its 4 MiB window, so far less than this).
inline constexpr std::uint32_t kMaxFrameBytes = static_cast<std::uint32_t>(kMaxDocumentBytes) + 4096;

enum class Op : std::uint32_t
{
    Load = 1, // payload: the document; reply: LoadReply, attributes, error text
    Draw = 2, // fd: the target's pixel memory; reply: DrawReply, error text
};

struct LoadRequest
{
    Op op = Op::Load;
    std::uint32_t flags = 0;
};
// The page may be drawn in bands: the reply tells whether that is exact, with the page's profile
// (kForBands), or only whether it is exact, for a band worker (kForBands | kExactOnly).
constexpr std::uint32_t kForBands = 1;
constexpr std::uint32_t kExactOnly = 2;

struct LoadReply
{
    // 0: not an SVG document; 1: a document; 3: a document whose page drawn in bands of rows by
    // several workers is the same as drawn whole (kBandsExact).
    std::uint32_t loaded = 0;
    std::uint32_t attributeCount = 0; // followed by that many (u32 name size, u32 value size, name, value)
};
constexpr std::uint32_t kLoaded = 1;
constexpr std::uint32_t kBandsExact = 2;

// After a LoadReply with kBandsExact: what drawing the page costs and where, for the client to
// tell whether bands pay and where to cut them. Sizes in the page's own pixels.
inline constexpr std::size_t kProfileBins = 64;
struct BandProfile
{
    double parseMs = 0; // the worker's parse of the document, as it measured it
    double width = 0, height = 0;
    double area[kProfileBins] = {};   // painted area by slice of the page's height, top to bottom
    double points[kProfileBins] = {}; // path points, the same way
    // What every band does again, whatever its rows: filtered groups computed whole (their area
    // and points, and their regions' area times the filters on them), raster images decoded
    // (their encoded bytes).
    double serialArea = 0, serialPoints = 0, imageBytes = 0, filterArea = 0;
};

struct DrawRequest
{
    Op op = Op::Draw;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    std::uint64_t size = 0; // bytes of pixel memory behind the descriptor
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
    double viewportWidth = 0;
    double viewportHeight = 0;
    // The upright rows of the picture this worker draws, [firstRow, firstRow + rowCount); all of
    // them when rowCount is 0. Workers drawing other bands of the same page write other rows.
    std::uint32_t firstRow = 0;
    std::uint32_t rowCount = 0;
    // The page's background under the picture (PixelTarget::background), and whether the target
    // holds zeros.
    std::uint32_t background = 0;
    std::uint32_t zeroed = 0;
};

struct DrawReply
{
    std::uint32_t drawn = 0; // followed by the error text when 0
    std::uint32_t reserved = 0;
};

// The engine process's parent, asked for a worker: the request carries the worker's end of a new
// socket; the reply carries a process descriptor of the worker (pidfd) when it could start one.
struct SpawnReply
{
    std::int32_t pid = 0; // 0: no worker
    std::int32_t error = 0;
};

} // namespace platform::svg::ipc
