/*
 * Turns the text of a CSS colour into four 8-bit channels, or nullopt when no form fits.
 * ParseCssColor trims and lowercases its input once, then tries hex, names, functional forms and
 * bare hex in turn. The helpers compare with lower-case letters only, so text has to reach them
 * through it. For a functional form, SplitArguments cuts the argument list into views,
 * ReadComponent gives each a value and a kind, and Functional checks those kinds against the form.
 * The arithmetic stays in doubles of 0..1 until Channel rounds, and the views point into
 * ParseCssColor's local string, so nothing may keep them after the call.
 */
#include "CssColor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace glyphora::host {

namespace {

struct Named
{
    const char* name;
    // Packed as 0xRRGGBB, with no alpha: a named colour is opaque.
    std::uint32_t rgb;
};

// The CSS named colours, sorted by name.
constexpr Named kNames[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
    {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
    {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
    {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3}, {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969},
    {"dimgrey", 0x696969}, {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22}, {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700}, {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000},
    {"greenyellow", 0xadff2f}, {"grey", 0x808080}, {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c}, {"indigo", 0x4b0082}, {"ivory", 0xfffff0}, {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa}, {"lavenderblush", 0xfff0f5}, {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6}, {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2}, {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371}, {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc}, {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1}, {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead},
    {"navy", 0x000080}, {"oldlace", 0xfdf5e6}, {"olive", 0x808000}, {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500}, {"orangered", 0xff4500}, {"orchid", 0xda70d6}, {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee}, {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f}, {"pink", 0xffc0cb},
    {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399},
    {"red", 0xff0000}, {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1}, {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57}, {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb}, {"slateblue", 0x6a5acd},
    {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xfffafa}, {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4}, {"tan", 0xd2b48c}, {"teal", 0x008080}, {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee}, {"wheat", 0xf5deb3},
    {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32},
};

// A fixed set that does not depend on the locale; vertical tab is not in it.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The result is a view into the caller's characters, not a copy; text of white space alone gives
// an empty view.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Takes lower-case letters only: 'F' gives -1 just as 'g' does, so the caller lowercases first.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Takes the digits without their '#'. The short form uses each digit as both halves of a byte:
// "f80" gives 15*16+15 = 255, 8*16+8 = 136 and 0, the same colour as "ff8800".
std::optional<Rgba8> Hex(std::string_view hex)
{
    const std::size_t n = hex.size();
    if (n != 3 && n != 4 && n != 6 && n != 8)
        return std::nullopt;
    const bool shortForm = n <= 4;
    // Alpha starts opaque and keeps 255 when there are only 3 or 6 digits, since the loop then
    // stops before it.
    std::uint8_t channel[4] = {0, 0, 0, 255};
    for (std::size_t c = 0; c < (n == 3 || n == 6 ? 3u : 4u); ++c) {
        const int hi = HexDigit(hex[shortForm ? c : 2 * c]);
        const int lo = HexDigit(hex[shortForm ? c : 2 * c + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        channel[c] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgba8{channel[0], channel[1], channel[2], channel[3]};
}

// One component of a functional form.
struct Component
{
    // None has the value 0 but stays a kind of its own, because the comma form must refuse it
    // while the space form takes it as zero.
    enum class Kind { Number, Percentage, Angle, None };
    Kind kind = Kind::Number;
    double value = 0; // an angle in degrees
};

// Reads one whole token: it first finds where the number ends by the CSS grammar, then converts
// exactly that stretch, then matches the rest against the known units. Anything left over, such as
// "5px", gives nullopt.
std::optional<Component> ReadComponent(std::string_view token)
{
    if (token == "none")
        return Component{Component::Kind::None, 0};
    // A CSS number: sign, digits with an optional fraction (or a fraction alone), exponent.
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        ++i;
    const std::size_t digitsFrom = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9')
        ++i;
    bool digits = i > digitsFrom;
    // A fraction needs a digit after the point: ".5" is taken, "5." is refused.
    if (i < token.size() && token[i] == '.') {
        const std::size_t fractionFrom = ++i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            ++i;
        if (i == fractionFrom)
            return std::nullopt;
        digits = true;
    }
    if (!digits)
        return std::nullopt;
    // The 'e' belongs to the number only when a digit, or a sign and a digit, follows. Otherwise
    // it is left for the unit, so "1e2" is 100 while "1em" reads as 1 with the unknown unit "em"
    // and is refused.
    if (i + 1 < token.size() && token[i] == 'e' &&
        ((token[i + 1] >= '0' && token[i + 1] <= '9') ||
         ((token[i + 1] == '+' || token[i + 1] == '-') && i + 2 < token.size() && token[i + 2] >= '0' &&
          token[i + 2] <= '9'))) {
        i += token[i + 1] == '+' || token[i + 1] == '-' ? 2u : 1u;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            ++i;
    }
    // from_chars takes no leading '+'.
    const std::size_t from = token[0] == '+' ? 1 : 0;
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data() + from, token.data() + i, value);
    // The conversion must end just where the scan above did, or number and unit would be cut at
    // different places. A value past a double's range, such as 1e999, sets ec and is refused.
    if (ec != std::errc() || end != token.data() + i || !std::isfinite(value))
        return std::nullopt;
    const std::string_view unit = token.substr(i);
    if (unit.empty())
        return Component{Component::Kind::Number, value};
    if (unit == "%")
        return Component{Component::Kind::Percentage, value};
    if (unit == "deg")
        return Component{Component::Kind::Angle, value};
    // There are 400 grads in a circle, so 100grad becomes 90 degrees.
    if (unit == "grad")
        return Component{Component::Kind::Angle, value * 0.9};
    if (unit == "rad")
        return Component{Component::Kind::Angle, value * 180.0 / M_PI};
    if (unit == "turn")
        return Component{Component::Kind::Angle, value * 360.0};
    return std::nullopt;
}

// Clamping before the cast keeps the result in a byte: rgb(300 0 0) arrives as about 1.18 and
// gives 255. lround rounds halves away from zero, so 0.5 becomes 127.5 and then 128.
std::uint8_t Channel(double unit)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
}

// The alpha value: a number 0..1 or a percentage, clamped.
std::optional<double> Alpha(const Component& c)
{
    switch (c.kind) {
    case Component::Kind::Number:
        return std::clamp(c.value, 0.0, 1.0);
    case Component::Kind::Percentage:
        return std::clamp(c.value / 100.0, 0.0, 1.0);
    case Component::Kind::None:
        // A missing alpha counts as zero, fully transparent, not as the opaque default.
        return 0.0;
    case Component::Kind::Angle:
        break;
    }
    return std::nullopt;
}

// The colour of hue h (degrees), saturation s and lightness l (0..1), each channel 0..1.
void HslToRgb(double h, double s, double l, double rgb[3])
{
    // fmod keeps the sign of its first operand, so -30 stays -30 and needs the turn added below to
    // become 330.
    h = std::fmod(h, 360.0);
    if (h < 0)
        h += 360.0;
    for (int k = 0; k < 3; ++k) {
        // The hue circle is taken as 12 steps of 30 degrees, with red, green and blue starting at
        // offsets 0, 8 and 4. For h = 120, s = 1, l = 0.5, a is 0.5 and n is 4, 0 and 8; the
        // clamped terms are 1, -1 and 1, which gives 0, 1, 0: pure green.
        const double n = std::fmod((k == 0 ? 0 : k == 1 ? 8 : 4) + h / 30.0, 12.0);
        const double a = s * std::min(l, 1.0 - l);
        rgb[k] = l - a * std::max(-1.0, std::min({n - 3.0, 9.0 - n, 1.0}));
    }
}

// The arguments of name(...): the comma form (legacy: true) or the space form with an optional
// "/ alpha" (the alpha, when given, last).
bool SplitArguments(std::string_view inside, std::vector<std::string_view>& parts, bool& legacy, bool& hasAlpha)
{
    parts.clear();
    // One comma anywhere selects the comma form, so a mixture such as "1 2, 3" is judged by its
    // rules and refused.
    legacy = inside.find(',') != std::string_view::npos;
    hasAlpha = false;
    if (legacy) {
        if (inside.find('/') != std::string_view::npos)
            return false;
        for (std::size_t from = 0;;) {
            const std::size_t comma = inside.find(',', from);
            // At the last part comma is npos; the count is then larger than what is left, and
            // substr cuts it at the end of the text.
            const std::string_view part = Trim(inside.substr(from, comma - from));
            // The empty test refuses "1,,2" and a trailing comma; the search refuses two values
            // with no comma between them.
            if (part.empty() || part.find_first_of(" \t\n\r\f") != std::string_view::npos)
                return false;
            parts.push_back(part);
            if (comma == std::string_view::npos)
                break;
            from = comma + 1;
        }
        if (parts.size() != 3 && parts.size() != 4)
            return false;
        hasAlpha = parts.size() == 4;
        return true;
    }
    std::size_t slashAt = std::string_view::npos;
    for (std::size_t i = 0; i < inside.size();) {
        if (IsSpace(inside[i])) {
            ++i;
            continue;
        }
        if (inside[i] == '/') {
            // A slash is valid once, and only straight after the third component.
            if (slashAt != std::string_view::npos || parts.size() != 3)
                return false;
            slashAt = parts.size();
            ++i;
            continue;
        }
        // A slash ends a token as white space does, so "1 2 3/0.5" gives four parts.
        std::size_t end = i;
        while (end < inside.size() && !IsSpace(inside[end]) && inside[end] != '/')
            ++end;
        parts.push_back(inside.substr(i, end - i));
        i = end;
    }
    hasAlpha = slashAt != std::string_view::npos;
    // The count settles what the loop lets through: "1 2 3 4" has no slash and "1 2 3 /" has no
    // alpha, and both are refused.
    return parts.size() == (hasAlpha ? 4u : 3u);
}

std::optional<Rgba8> Functional(std::string_view name, std::string_view inside)
{
    std::vector<std::string_view> parts;
    bool legacy = false, hasAlpha = false;
    if (!SplitArguments(inside, parts, legacy, hasAlpha))
        return std::nullopt;
    std::vector<Component> c;
    for (const std::string_view part : parts) {
        const std::optional<Component> component = ReadComponent(part);
        // The comma form has no "none".
        if (!component || (legacy && component->kind == Component::Kind::None))
            return std::nullopt;
        c.push_back(*component);
    }
    double alpha = 1.0;
    if (hasAlpha) {
        // c[3] exists here, because SplitArguments sets hasAlpha on success only with four parts.
        const std::optional<double> a = Alpha(c[3]);
        if (!a)
            return std::nullopt;
        alpha = *a;
    }
    using Kind = Component::Kind;
    double rgb[3] = {0, 0, 0};
    if (name == "rgb" || name == "rgba") {
        // The comma form takes three numbers or three percentages, not a mixture.
        if (legacy && !(std::all_of(c.begin(), c.begin() + 3, [](const Component& x) { return x.kind == Kind::Number; }) ||
                        std::all_of(c.begin(), c.begin() + 3, [](const Component& x) { return x.kind == Kind::Percentage; })))
            return std::nullopt;
        for (int k = 0; k < 3; ++k) {
            // The space form may mix numbers and percentages, so each channel is scaled by its own
            // kind; "none" goes through the number branch as 0.
            if (c[static_cast<std::size_t>(k)].kind == Kind::Angle)
                return std::nullopt;
            const double v = c[static_cast<std::size_t>(k)].value;
            rgb[k] = c[static_cast<std::size_t>(k)].kind == Kind::Percentage ? v / 100.0 : v / 255.0;
        }
    } else if (name == "hsl" || name == "hsla" || name == "hwb") {
        if (name == "hwb" && legacy)
            return std::nullopt;
        // The hue is a plain number of degrees, an angle or "none", never a percentage.
        if (c[0].kind == Kind::Percentage)
            return std::nullopt;
        double second[2];
        for (int k = 0; k < 2; ++k) {
            const Component& x = c[static_cast<std::size_t>(k) + 1];
            // The comma form takes percentages only; the space form numbers too (as percentages).
            if (x.kind == Kind::Angle || (legacy && x.kind != Kind::Percentage))
                return std::nullopt;
            // Only the lower bound is applied here. hwb needs the values above 1 for its ratio
            // below, and hsl caps them itself.
            second[k] = std::max(0.0, x.value / 100.0);
        }
        if (name == "hwb") {
            double white = second[0], black = second[1];
            // When white and black fill the whole colour, the hue drops out and only their ratio
            // counts: 60% and 60% give 0.6 / 1.2 = 0.5. The sum is at least 1 here, so the
            // division is sound.
            if (white + black >= 1.0) {
                const double grey = white / (white + black);
                rgb[0] = rgb[1] = rgb[2] = grey;
            } else {
                // The pure hue is squeezed into the room that white and black leave. For hwb(0 20%
                // 30%) red is 1 * 0.5 + 0.2 = 0.7, and green and blue are 0.2.
                HslToRgb(c[0].value, 1.0, 0.5, rgb);
                for (double& v : rgb)
                    v = v * (1.0 - white - black) + white;
            }
        } else {
            HslToRgb(c[0].value, std::min(second[0], 1.0), std::min(second[1], 1.0), rgb);
        }
    } else {
        return std::nullopt;
    }
    return Rgba8{Channel(rgb[0]), Channel(rgb[1]), Channel(rgb[2]), Channel(alpha)};
}

} // namespace

std::optional<Rgba8> ParseCssColor(std::string_view text)
{
    // A copy, since the view cannot be changed; s and the views cut from it stay valid until this
    // function returns.
    std::string lower(Trim(text));
    for (char& ch : lower)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    const std::string_view s = lower;
    if (s.empty())
        return std::nullopt;
    if (s[0] == '#')
        return Hex(s.substr(1));
    if (s == "transparent")
        return Rgba8{0, 0, 0, 0};
    // The binary search needs kNames in byte order: a name added out of place may not be found,
    // and may hide others.
    const auto named = std::lower_bound(std::begin(kNames), std::end(kNames), s,
                                        [](const Named& n, std::string_view key) { return std::string_view(n.name) < key; });
    // lower_bound gives the first name not less than s, which need not be s itself. The casts keep
    // the low byte: 0xff8c00 >> 8 is 0xff8c, which becomes 0x8c.
    if (named != std::end(kNames) && std::string_view(named->name) == s)
        return Rgba8{static_cast<std::uint8_t>(named->rgb >> 16), static_cast<std::uint8_t>(named->rgb >> 8),
                     static_cast<std::uint8_t>(named->rgb), 255};
    const std::size_t open = s.find('(');
    // With ')' last and a '(' before it, the inner length cannot go below zero: "rgb(1 2 3)" has
    // 10 characters and open = 3, so 5 are taken, "1 2 3". A space before the '(' stays in the
    // name, which then matches no function.
    if (open != std::string_view::npos && s.back() == ')')
        return Functional(s.substr(0, open), s.substr(open + 1, s.size() - open - 2));
    // What no other form took is tried as hex without '#'; Hex refuses the rest.
    return Hex(s);
}

} // namespace glyphora::host
