// The worker's own parsing, in this process where the sanitizers see it: the gzip inflation
// under the size cap and the scan of the root element's attributes. The exports fuzzer cannot
// find faults here, as the worker runs in a process of its own and dies quietly by design.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "worker/Inflate.h"
#include "worker/RootScanner.h"

namespace {

// Small enough that the cap is reached often; the real one is 64 MiB.
constexpr std::size_t kFuzzCap = 1u << 20;

void Scan(const std::uint8_t* bytes, std::size_t size)
{
    const auto attributes = platform::svg::ScanRootAttributes(bytes, size);
    if (!attributes)
        return;
    for (const platform::svg::Attribute& attribute : *attributes)
        if (attribute.name.empty())
            std::abort(); // a start tag has no attribute without a name
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Scan(data, size);
    if (platform::svg::IsGzip(data, size)) {
        std::vector<std::uint8_t> out;
        const platform::svg::InflateResult result = platform::svg::InflateGzip(data, size, kFuzzCap, out);
        if (result == platform::svg::InflateResult::Ok) {
            if (out.size() > kFuzzCap)
                std::abort();
            Scan(out.data(), out.size());
        } else if (!out.empty() && out.size() > kFuzzCap + 1) {
            std::abort();
        }
    }
    return 0;
}
