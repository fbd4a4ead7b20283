// The engine over librsvg and cairo, in whichever process runs it.
#pragma once
#include <memory>

#include "svg/SvgEngine.h"

namespace platform::svg {

// Documents may come gzip-compressed: they are decompressed under the document size cap first.
std::unique_ptr<Engine> CreateRsvgEngine();

} // namespace platform::svg
