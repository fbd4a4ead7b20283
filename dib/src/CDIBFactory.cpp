#include "dib/CDIBFactory.h"

#include <cstdarg>
#include <cwchar>
#include <string>
#include <utility>

#include "platform/DebugOutput.h"
#include "platform/MulDiv.h"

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
        TraceDebugMessage(u"CDIBFactory::GetDIB: DIB allocation failed (%d x %d x %d BPP - %d KB)\n", width, height,
                          static_cast<int>(bitsPerPixel), MulDiv(bitsPerRow, height, 8192));
        return CDIBPtr();
    }
}

void TraceDebugMessage(LPCWSTR format, ...)
{
    if (format == nullptr)
        return;
    try {
        // The C library formats in wchar_t (UTF-32 here); the text goes out in UTF-16.
        std::wstring wideFormat;
        for (const WCHAR* p = format; *p != 0; ++p) {
            const char32_t unit = *p;
            if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                wideFormat += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (char32_t{p[1]} - 0xDC00));
                ++p;
            } else {
                wideFormat += static_cast<wchar_t>(unit);
            }
        }
        constexpr std::size_t kBufferSize = 4096;
        wchar_t buffer[kBufferSize];
        buffer[0] = L'\0';
        va_list args;
        va_start(args, format);
        std::vswprintf(buffer, kBufferSize, wideFormat.c_str(), args);
        va_end(args);
        buffer[kBufferSize - 1] = L'\0'; // a text cut short still ends

        std::u16string text;
        for (const wchar_t* p = buffer; *p != 0; ++p) {
            const auto c = static_cast<char32_t>(*p);
            if (c >= 0x10000) {
                text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                text += static_cast<char16_t>(c);
            }
        }
        OutputDebugStringW(text.c_str());
    } catch (...) {
        // Diagnostics never fail their caller.
    }
}
