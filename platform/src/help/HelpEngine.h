// The plain C interface between the platform library and the help reader, libglyphora-help.so,
// which it loads from its own folder (the reader stands on libchm, kept out of the module's
// lookup scope like the SVG engine).
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform::help {

enum HelpStatus : int
{
    kHelpOk = 0,
    kHelpFileMissing = 1, // no such file
    kHelpNotReadable = 2, // not a compiled help file, or it cannot be read
    kHelpNoTopic = 3,     // the file's context map has no topic for the id
    kHelpExtractFailed = 4,
};

// Opens chmPath, looks the context id up in its map, unpacks the file's pages into a new private
// folder under parentFolder and writes the path of the topic's page (null-terminated) to page.
using ExtractTopicFunction = int (*)(const char* chmPath, std::uint32_t context, const char* parentFolder,
                                     char* page, std::size_t pageSize);

inline constexpr const char* kHelpEntryPoint = "GlyphoraHelpExtractTopic";
inline constexpr const char* kHelpLibrary = "libglyphora-help.so";

} // namespace platform::help
