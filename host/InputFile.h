// Reading an input file without ever waiting on it: opened non-blocking, so that a FIFO or a
// device named as input fails at once instead of hanging the program in open(2), and taken only
// when it is a regular file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace glyphora::host {

// What the path is when it is not a regular file ("a FIFO", "a folder", ...); empty for a
// regular file or one that cannot be looked at.
std::string NotRegularKind(unsigned mode);

// The whole of the regular file at path, up to maxBytes; false with the reason in error (the
// system's, "not a regular file: a FIFO", or the size over maxBytes).
bool ReadRegularFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                     std::uint64_t maxBytes);

} // namespace glyphora::host
