// gzip-compressed documents are decompressed here, under a size cap, before the parser sees
// them: the parser's own decompression has no bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::svg {

bool IsGzip(const std::uint8_t* bytes, std::size_t size);

enum class InflateResult
{
    Ok,
    TooLarge, // the contents pass the cap
    Corrupt,  // not a well-formed gzip stream
};

// Decompresses a whole gzip stream (members one after another, as gzip itself reads them) into
// out, failing as soon as the output would pass maxSize.
InflateResult InflateGzip(const std::uint8_t* bytes, std::size_t size, std::size_t maxSize,
                          std::vector<std::uint8_t>& out);

} // namespace platform::svg
