// The fonts documents are drawn with: every face the font configuration knows (fontconfig, which
// honours FONTCONFIG_FILE), learnt from its cache without reading a font file, with the generic
// families set to what the configuration resolves them to. A file is opened and mapped the first
// time text needs it: by the workers' parent itself, or, in a worker (which may open nothing),
// by asking the parent for it (FontRequests.h).
#pragma once
#include <cstdint>

namespace platform::svg {

struct FontSummary
{
    std::uint64_t faces = 0;
    std::uint64_t files = 0;
};

// Once per process, before any document and before the sandbox. Later calls return the first
// call's summary.
FontSummary SetUpFonts();
// In a worker forked before its parent learnt the fonts: the engine gets none, and the font
// configuration is never read. Before the first SetUpFonts.
void UseNoFonts();

// Keeps the root as this process sees it now, before it enters a mount namespace of its own, for
// the font files to be opened in: the sandbox's empty root is mounted over /tmp in that
// namespace, which would hide every font under /tmp (a configuration there, a home folder there)
// from a root kept after it. Before the first SetUpFonts; without it, SetUpFonts keeps the root
// it sees.
void KeepMachineRoot();

// A read-only descriptor of the file numbered `number` in the configuration's list, and its size;
// -1 when there is no such file or it cannot be opened. Opened in the machine's root, so the
// workers' parent can open files after its own root is hidden.
int OpenFontFile(std::uint32_t number, std::uint64_t& size);

// How a process that may open no file has one instead (set in a worker before its document).
using FontAsker = int (*)(std::uint32_t number, std::uint64_t& size);
void AskForFontsWith(FontAsker asker);

} // namespace platform::svg
