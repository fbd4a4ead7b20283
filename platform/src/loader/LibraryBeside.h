// The platform's own backend libraries (the SVG engine, the windowing toolkit, the help reader)
// live beside the platform library and are loaded on first use, each in a lookup scope of its
// own: loaded with the plug-in module instead, the libraries they stand on (zlib among them)
// would bind to the module's zlib exports and pin it in memory.
#pragma once
#include <string>

namespace platform {

// Opens `fileName` from the platform library's own folder, never through the search path. Null
// on failure, with the loader's reason in `error` when given. The library stays loaded for the
// life of the process.
void* OpenLibraryBeside(const char* fileName, std::string* error = nullptr);

// The seam (FolderSeam.cpp in the shipped library): the folder the backends are loaded from, with
// a trailing slash; empty for the search path. The test library, built into a folder of its own,
// names the shipped library's.
std::string BackendFolder();

} // namespace platform
