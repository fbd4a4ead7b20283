// The engine over resvg, in whichever process runs it.
#pragma once
#include <memory>

#include "Engine.h"

namespace platform::svg {

// Documents may come gzip-compressed: they are inflated under the document size cap first. The
// fonts are set up on first use (SetUpFonts). Rectangle fills are not this engine's: its
// FillRectangle fails.
std::unique_ptr<Engine> CreateResvgEngine();

} // namespace platform::svg
