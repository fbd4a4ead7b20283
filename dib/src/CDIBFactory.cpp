#include "dib/CDIBFactory.h"

#include <cstdarg>
#include <cwchar>
#include <string>
#include <utility>

#include "platform/DebugOutput.h"
#include "platform/MulDiv.h"
#include "platform/WideText.h"

std::shared_ptr<CDIBFactory> g_DIBFactory;

std::int32_t EnsureDIBFactory()
{
    if (g_DIBFactory)
        return 1;
    std::shared_ptr<CDIBFactory> factory = std::make_shared<CDIBFactory>();
    InstallDIBFactory(std::move(factory));
    return 1;
}

void InstallDIBFactory(std::shared_ptr<CDIBFactory>&& factory)
{
    std::shared_ptr<CDIBFactory> previous = std::exchange(g_DIBFactory, std::move(factory));
    // `previous` is released here, after the new factory is in place.
}

std::shared_ptr<CDIBFactory> GetDIBFactory() { return g_DIBFactory; }

void ReleaseDIBFactory() { InstallDIBFactory(nullptr); }

CDIBPtr CDIBFactory::GetDIB(std::int32_t width, std::int32_t height, WORD bitsPerPixel, std::int32_t colorCount,
                            const RGBQUAD* palette, bool privateFlag) noexcept
{
    try {
        return CDIBPtr(new CDIB(width, height, bitsPerPixel, colorCount, palette, privateFlag, m_chunkSwitch));
    } catch (...) {
        m_allocationFailed.exchange(true);
        // The product is formed in 32 bits, as the figure always has been.
        const auto bitsPerRow =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(bitsPerPixel));
        TraceDebugMessage(TEXT("CDIBFactory::GetDIB: DIB allocation failed (%d x %d x %d BPP - %d KB)\n"), width, height,
                          static_cast<int>(bitsPerPixel), MulDiv(bitsPerRow, height, 8192));
        return CDIBPtr();
    }
}

namespace {

// The C library formats in wchar_t: UTF-16 where it has 16 bits (Windows), where a surrogate pair
// stays two units; UTF-32 where it has 32 (Linux), where a pair becomes one character.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

std::wstring ToCLibraryWide(LPCWSTR text)
{
    std::wstring wide;
    for (const WCHAR* p = text; *p != 0; ++p) {
        const auto unit = static_cast<char32_t>(*p);
        const auto next = static_cast<char32_t>(p[1]);
        if (!kWideIsUtf16 && unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            wide += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++p;
        } else {
            wide += static_cast<wchar_t>(unit);
        }
    }
    return wide;
}

WideString FromCLibraryWide(const wchar_t* wide)
{
    WideString text;
    for (const wchar_t* p = wide; *p != 0; ++p) {
        const auto c = static_cast<char32_t>(*p);
        if (c >= 0x10000) {
            text += static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<WCHAR>(c);
        }
    }
    return text;
}

} // namespace

void TraceDebugMessage(LPCWSTR format, ...)
{
    if (format == nullptr)
        return;
    try {
        const std::wstring wideFormat = ToCLibraryWide(format);
        constexpr std::size_t kBufferSize = 4096;
        wchar_t buffer[kBufferSize];
        buffer[0] = L'\0';
        va_list args;
        va_start(args, format);
        std::vswprintf(buffer, kBufferSize, wideFormat.c_str(), args);
        va_end(args);
        buffer[kBufferSize - 1] = L'\0'; // a text cut short still ends
        OutputDebugStringW(FromCLibraryWide(buffer).c_str());
    } catch (...) {
        // Diagnostics never fail their caller.
    }
}
