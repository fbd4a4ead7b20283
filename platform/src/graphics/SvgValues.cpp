/*
 * Reads SVG attribute text into floats: one length with its unit, or the four numbers of a view
 * box. Both parsers move an index through the text, take numbers as doubles with ReadSvgNumber and
 * narrow them through ToFloat. The whole text has to match, so leftover characters make the result
 * empty instead of being ignored.
 */
#include "graphics/SvgValues.h"

#include "common/SvgNumber.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform::graphics {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void SkipSpace(std::string_view text, std::size_t& i)
{
    while (i < text.size() && IsSpace(text[i]))
        ++i;
}

using platform::ReadSvgNumber;

// The range is checked before the cast because converting a double beyond the float range is
// undefined behaviour. 1e39 gives an empty result, not infinity.
std::optional<FLOAT> ToFloat(double value)
{
    if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<FLOAT>::max())
        return std::nullopt;
    return static_cast<FLOAT>(value);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::optional<FLOAT> ParseLength(std::string_view text)
{
    std::size_t i = 0;
    SkipSpace(text, i);
    std::size_t end = text.size();
    // Trailing space has to go first, since what follows the number is compared with the unit
    // names as a whole.
    while (end > i && IsSpace(text[end - 1]))
        --end;
    text = text.substr(0, end);
    if (EqualsIgnoringCase(text.substr(i), "auto"))
        return 0.0f;
    const std::optional<double> number = ReadSvgNumber(text, i);
    if (!number)
        return std::nullopt;
    const std::string_view unit = text.substr(i);
    struct Unit
    {
        std::string_view name;
        double pixels; // per unit; 0 for the relative ones
    };
    // One inch is 96 pixels, so 2.54cm, 25.4mm, 72pt and 6pc each come to 96. A relative unit
    // still needs a valid number before it: "50%" gives 50 * 0 = 0, a bare "%" gives nothing.
    static constexpr std::array<Unit, 10> kUnits = {{
        {"", 1.0},
        {"px", 1.0},
        {"in", 96.0},
        {"cm", 96.0 / 2.54},
        {"mm", 96.0 / 25.4},
        {"pt", 96.0 / 72.0},
        {"pc", 96.0 / 6.0},
        {"%", 0.0},
        {"em", 0.0},
        {"ex", 0.0},
    }};
    for (const Unit& u : kUnits)
        if (EqualsIgnoringCase(unit, u.name))
            return ToFloat(*number * u.pixels);
    return std::nullopt;
}

std::optional<D2D1_SVG_VIEWBOX> ParseViewBox(std::string_view text)
{
    std::array<FLOAT, 4> values{};
    std::size_t i = 0;
    SkipSpace(text, i);
    for (std::size_t n = 0; n < values.size(); ++n) {
        if (n != 0) {
            // Between two numbers: white space, one comma, or both.
            const std::size_t before = i;
            SkipSpace(text, i);
            if (i < text.size() && text[i] == ',') {
                ++i;
                SkipSpace(text, i);
            }
            // Numbers that touch are refused: in "0-5" the index has not moved after the 0. In
            // "0,,5" the second comma is left for ReadSvgNumber, which finds no number there.
            if (i == before)
                return std::nullopt;
        }
        const std::optional<double> number = ReadSvgNumber(text, i);
        if (!number)
            return std::nullopt;
        const std::optional<FLOAT> value = ToFloat(*number);
        if (!value)
            return std::nullopt;
        values[n] = *value;
    }
    SkipSpace(text, i);
    // A fifth number or a trailing comma ends up here and voids the four values already read.
    if (i != text.size())
        return std::nullopt;
    return D2D1_SVG_VIEWBOX{values[0], values[1], values[2], values[3]};
}

} // namespace platform::graphics
