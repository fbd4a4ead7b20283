/*
 * Picks the adapter for the 3-D device in stages: the adapters are enumerated, each is reduced to
 * a name and a memory size, and a rule that makes no graphics calls returns an index into the
 * list. That index is only right while adapters and summaries match position for position, so an
 * entry that failed stays in place as an empty one.
 */
#include "render/AdapterChoice.h"

#include <algorithm>
#include <array>
#include <new>

namespace {

WideString LowerAsciiLetters(WideString text)
{
    for (WCHAR& c : text)
        if (c >= TEXT('A') && c <= TEXT('Z'))
            c = static_cast<WCHAR>(c - TEXT('A') + TEXT('a'));
    return text;
}

bool NamesDiscreteVendor(const WideString& description)
{
    static constexpr std::array<WideStringView, 3> kVendorWords = {TEXT("amd"), TEXT("ati"), TEXT("nvidia")};
    const WideString lower = LowerAsciiLetters(description);
    return std::any_of(kVendorWords.begin(), kVendorWords.end(),
                       [&](WideStringView word) { return lower.find(word) != WideString::npos; });
}

std::optional<AdapterSummary> Describe(IDXGIAdapter1* adapter)
{
    if (adapter == nullptr)
        return std::nullopt;
    DXGI_ADAPTER_DESC desc{};
    if (FAILED(adapter->GetDesc(&desc)))
        return std::nullopt;
    // The field holds at most 127 units and a terminator; one without a terminator ends at the field.
    const auto end = std::find(std::begin(desc.Description), std::end(desc.Description), TEXT('\0'));
    return AdapterSummary{WideString(std::begin(desc.Description), end), desc.DedicatedVideoMemory};
}

} // namespace

std::optional<std::size_t> ChooseAdapterIndex(const std::vector<std::optional<AdapterSummary>>& adapters)
{
    if (adapters.empty() || !adapters[0])
        return std::nullopt;
    SIZE_T bar = adapters[0]->dedicatedVideoMemory;
    std::optional<std::size_t> choice;
    // With memory of 2, 4, 8 and 6 GB, where only entries 1 and 3 name a vendor, entry 1 raises
    // the bar from 2 to 4, entry 2 is passed over despite its 8, and entry 3 wins with 6. An equal
    // size does not replace an earlier choice.
    for (std::size_t i = 1; i < adapters.size(); ++i) {
        const std::optional<AdapterSummary>& adapter = adapters[i];
        if (!adapter)
            continue;
        if (NamesDiscreteVendor(adapter->description) && adapter->dedicatedVideoMemory > bar) {
            choice = i;
            bar = adapter->dedicatedVideoMemory;
        }
    }
    return choice;
}

// Out of memory ends the list or the choice early: none is a valid answer, an exception is not.
std::vector<ComPtr<IDXGIAdapter1>> EnumerateAdapters()
{
    std::vector<ComPtr<IDXGIAdapter1>> adapters;
    ComPtr<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(factory.ReleaseAndGetAddressOf()))))
        return adapters;
    try {
        for (UINT index = 0;; ++index) {
            ComPtr<IDXGIAdapter1> adapter;
            if (factory->EnumAdapters1(index, adapter.ReleaseAndGetAddressOf()) == DXGI_ERROR_NOT_FOUND)
                break;
            // Any other result counts, with whatever came back.
            adapters.push_back(std::move(adapter));
        }
    } catch (const std::bad_alloc&) {
        // A partial list is thrown away, so the choice falls back to the platform's default and is
        // not made from only some of the adapters.
        adapters.clear();
    }
    return adapters;
}

ComPtr<IDXGIAdapter1> ChoosePreferredAdapter()
{
    try {
        const std::vector<ComPtr<IDXGIAdapter1>> adapters = EnumerateAdapters();
        std::vector<std::optional<AdapterSummary>> summaries;
        summaries.reserve(adapters.size());
        for (const ComPtr<IDXGIAdapter1>& adapter : adapters)
            summaries.push_back(Describe(adapter.Get()));
        const std::optional<std::size_t> choice = ChooseAdapterIndex(summaries);
        // The copy takes its own reference, which keeps the adapter alive after the local list
        // releases its references.
        return choice ? adapters[*choice] : ComPtr<IDXGIAdapter1>();
    } catch (const std::bad_alloc&) {
        return {};
    }
}
