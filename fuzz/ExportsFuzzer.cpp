// libFuzzer over the module's exports: each input is an image a host opens from memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DriveExports.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string error;
    if (ResidentModule(error) == nullptr) {
        std::fprintf(stderr, "==glyphora-fuzz== %s\n", error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    const std::string finding = DriveExports(*ResidentModule(error), data, size);
    if (!finding.empty()) {
        std::fprintf(stderr, "==glyphora-fuzz== broken promise: %s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
