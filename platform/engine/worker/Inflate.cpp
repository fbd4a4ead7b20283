/*
 * Recognises gzip data and unpacks it in memory with zlib, under a hard cap on the output.
 * InflateGzip feeds the input in pieces, grows the buffer in steps and joins consecutive members
 * into one output. Only Ok leaves usable contents in out; after a failure, what it holds means
 * nothing.
 */
#include "worker/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace platform::svg {

bool IsGzip(const std::uint8_t* bytes, std::size_t size) { return size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

InflateResult InflateGzip(const std::uint8_t* bytes, std::size_t size, std::size_t maxSize,
                          std::vector<std::uint8_t>& out)
{
    out.clear();
    z_stream stream{};
    // Adding 16 to the window bits makes zlib accept a gzip wrapper only, and check its trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return InflateResult::Corrupt;
    struct End
    {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    constexpr std::size_t kStep = 256 * 1024;
    std::size_t in = 0;
    std::size_t produced = 0;
    for (;;) {
        // avail_in is a uInt, so input too long for it goes in over several rounds.
        if (stream.avail_in == 0 && in < size) {
            const std::size_t chunk = std::min<std::size_t>(size - in, std::numeric_limits<uInt>::max());
            stream.next_in = const_cast<Bytef*>(bytes + in);
            stream.avail_in = static_cast<uInt>(chunk);
            in += chunk;
        }
        if (out.size() - produced == 0) {
            if (produced >= maxSize)
                return InflateResult::TooLarge;
            out.resize(std::min(produced + kStep, maxSize + 1)); // one byte past the cap tells
        }
        stream.next_out = out.data() + produced;
        // The free part is at most kStep bytes, so the cast loses nothing.
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
        if (produced > maxSize)
            return InflateResult::TooLarge;
        if (status == Z_STREAM_END) {
            // Another member may follow; trailing bytes that are not one are ignored, as gzip does.
            if (stream.avail_in == 0 && in == size)
                break;
            if (stream.avail_in < 2 || stream.next_in[0] != 0x1F || stream.next_in[1] != 0x8B)
                break;
            // The reset leaves next_in and avail_in alone, so the next member is read from where
            // this one ended, and its output is appended at produced.
            if (inflateReset(&stream) != Z_OK)
                return InflateResult::Corrupt;
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && in == size)
            return InflateResult::Corrupt; // truncated
        if (status != Z_OK && status != Z_BUF_ERROR)
            return InflateResult::Corrupt;
    }
    out.resize(produced);
    return InflateResult::Ok;
}

} // namespace platform::svg
