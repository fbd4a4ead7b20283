#include "common/SvgNumber.h"

#include <charconv>
#include <system_error>

namespace platform {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<double> ReadSvgNumber(std::string_view text, std::size_t& i)
{
    std::size_t at = i;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    const std::size_t start = at;
    std::size_t digits = 0;
    while (at < text.size() && IsDigit(text[at]))
        ++at, ++digits;
    if (at < text.size() && text[at] == '.') {
        std::size_t fraction = 0;
        std::size_t next = at + 1;
        while (next < text.size() && IsDigit(text[next]))
            ++next, ++fraction;
        if (fraction != 0) { // "1." is not a number here; the dot would start the next one
            at = next;
            digits += fraction;
        }
    }
    if (digits == 0)
        return std::nullopt;
    // An exponent only counts when digits follow; otherwise the "e" starts a unit such as em or ex.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t next = at + 1;
        if (next < text.size() && (text[next] == '+' || text[next] == '-'))
            ++next;
        if (next < text.size() && IsDigit(text[next])) {
            while (next < text.size() && IsDigit(text[next]))
                ++next;
            at = next;
        }
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, value);
    if (end != text.data() + at || error != std::errc())
        return std::nullopt;
    i = at;
    return negative ? -value : value;
}

} // namespace platform
