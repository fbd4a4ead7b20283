/*
 * Converts text between a code page's bytes and UTF-16 by way of iconv. Both directions take the
 * same path: CheckCall validates the arguments and names the code set, a Converter opens the
 * descriptor, ConvertAll gathers the whole result in a string, and Deliver measures or copies it.
 * The result is complete before its size is compared with the caller's buffer, so nothing is
 * written to dst when it does not fit. A failed call returns 0 with the last error set.
 */
#include "platform/TextConversion.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string>

#include "platform/LastError.h"

namespace {

// The code set a code page stands for, or null for one we do not know.
const char* CodeSetOf(UINT codePage)
{
    switch (codePage) {
    case CP_UTF8:
        return "UTF-8";
    case CP_ACP:
        return nl_langinfo(CODESET);
    case CP_THREAD_ACP: {
        locale_t current = uselocale(static_cast<locale_t>(nullptr));
        // A thread without a locale of its own reports LC_GLOBAL_LOCALE, which nl_langinfo_l must
        // not be given, so the global query answers instead.
        return current == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, current);
    }
    default:
        return nullptr;
    }
}

// One iconv descriptor for the call; closed on every path.
class Converter
{
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (Ok())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as (iconv_t)-1, not as null.
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Runs the whole input through iconv; an unconvertible input unit is replaced by `replacement`
// (skipping `skip` bytes) unless strict, in which case the conversion fails.
bool ConvertAll(iconv_t cd, const char* in, size_t inBytes, size_t skip, const std::string& replacement,
                bool strict, std::string& out, bool* replaced = nullptr)
{
    char buffer[1024];
    char* inPtr = const_cast<char*>(in);
    while (inBytes > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // iconv advances inPtr and lowers inBytes itself, so after a full buffer (E2BIG) the next
        // round goes on where this one stopped.
        const size_t rc = iconv(cd, &inPtr, &inBytes, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut short at the end).
        if (strict)
            return false;
        // Appended as it stands, without conversion, so it must already be in the target encoding.
        out += replacement;
        if (replaced)
            *replaced = true;
        // The clamp keeps the unsigned inBytes from wrapping below zero.
        const size_t step = skip < inBytes ? skip : inBytes;
        inPtr += step;
        inBytes -= step;
    }
    return true;
}

template <typename Unit>
int Deliver(const std::basic_string<Unit>& text, Unit* dst, int dstSize)
{
    if (text.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(text.size());
    // A size of 0 asks for the length only; dst is not touched and may be null.
    if (dstSize == 0)
        return needed;
    if (needed > dstSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, text.data(), text.size() * sizeof(Unit));
    return needed;
}

// The checks both directions share: arguments, then the code set. Null (and the last error set)
// when the call cannot go on.
template <typename In, typename Out>
const char* CheckCall(UINT codePage, const In* src, int srcLength, const Out* dst, int dstSize)
{
    const char* codeSet = nullptr;
    // A srcLength of -1 means null-terminated text; 0 and other negative lengths are refused.
    if (src != nullptr && srcLength != 0 && srcLength >= -1 && dstSize >= 0 && (dstSize == 0 || dst != nullptr))
        codeSet = CodeSetOf(codePage);
    if (codeSet == nullptr)
        SetLastError(ERROR_INVALID_PARAMETER);
    return codeSet;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize)
{
    const char* codeSet = CheckCall(codePage, src, srcLength, dst, dstSize);
    if (codeSet == nullptr)
        return 0;
    // With -1 the terminator is converted too, so "abc" yields 4 units, the last one 0.
    const size_t inBytes = srcLength == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
    // Naming the byte order keeps iconv from putting a byte order mark in front.
    Converter converter("UTF-16LE", codeSet);
    if (!converter.Ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string replacement("\xFD\xFF", 2); // U+FFFD, little-endian
    std::string bytes;
    if (!ConvertAll(converter.Get(), src, inBytes, 1, replacement, (flags & MB_ERR_INVALID_CHARS) != 0, bytes)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    return Deliver(units, dst, dstSize);
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int srcLength, LPSTR dst, int dstSize, LPCSTR defaultChar,
                        BOOL* usedDefault)
{
    // Cleared before the checks, so a call they refuse leaves it FALSE.
    if (usedDefault)
        *usedDefault = FALSE;
    const char* codeSet = CheckCall(codePage, src, srcLength, dst, dstSize);
    if (codeSet == nullptr)
        return 0;
    size_t units = 0;
    if (srcLength == -1) {
        while (src[units] != 0)
            ++units;
        ++units;
    } else {
        units = static_cast<size_t>(srcLength);
    }
    Converter converter(codeSet, "UTF-16LE");
    if (!converter.Ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    const std::string replacement = defaultChar ? defaultChar : "?";
    bool replaced = false;
    // Not strict, so the result needs no check. A surrogate pair the code set lacks is skipped one
    // unit at a time and gives two replacements.
    ConvertAll(converter.Get(), reinterpret_cast<const char*>(src), units * 2, 2, replacement, false, out, &replaced);
    if (usedDefault && replaced)
        *usedDefault = TRUE;
    return Deliver(out, dst, dstSize);
}
