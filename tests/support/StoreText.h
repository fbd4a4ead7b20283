// The first line of the registry store file, as the platform writes it and every store must
// begin, followed by the empty line before the first section.
#pragma once
#include <string>
#include <string_view>

inline constexpr std::string_view kStoreHeaderLine = "Windows Registry Editor Version 5.00";

inline std::string StoreHeader(std::string_view lineEnd = "\n")
{
    return std::string(kStoreHeaderLine) + std::string(lineEnd) + std::string(lineEnd);
}

inline constexpr std::string_view kPlugInSection = "[HKEY_CURRENT_USER\\Software\\Quelbrin Systems\\PlugIns\\Glyphora]";

// A store holding the plug-in's key with these value lines (each with its line end).
inline std::string PlugInStore(std::string_view valueLines, std::string_view lineEnd = "\n")
{
    return StoreHeader(lineEnd) + std::string(kPlugInSection) + std::string(lineEnd) + std::string(valueLines);
}
