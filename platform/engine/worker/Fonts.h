// The fonts documents are drawn with: every face the font configuration knows (fontconfig, which
// honours FONTCONFIG_FILE), mapped once by the workers' parent so that no worker ever opens a
// font file, with the generic families set to what the configuration resolves them to.
#pragma once
#include <cstdint>

namespace platform::svg {

struct FontSummary
{
    std::uint64_t files = 0;
    std::uint64_t mappedBytes = 0; // address space the mappings take in every worker
};

// Once per process, before any document and before the sandbox. Later calls return the first
// call's summary.
FontSummary SetUpFonts();

} // namespace platform::svg
