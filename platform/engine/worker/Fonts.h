// The fonts documents are drawn with: every face the font configuration knows (fontconfig, which
// honours FONTCONFIG_FILE), its file opened once by the workers' parent so that no worker ever
// opens a font file (a worker maps the ones its text uses from the descriptors it inherits), with
// the generic families set to what the configuration resolves them to.
#pragma once
#include <cstdint>
#include <vector>

namespace platform::svg {

struct FontSummary
{
    std::uint64_t files = 0;
    std::uint64_t mappedBytes = 0;  // address space the files may take in a worker, all mapped
    std::vector<int> descriptors;   // the open files, read-only, which every worker keeps
};

// Once per process, before any document and before the sandbox. Later calls return the first
// call's summary.
FontSummary SetUpFonts();

} // namespace platform::svg
