/*
 * Scans SVG text as plain characters, with no XML parser, and works on pictures as arrays of
 * 32-bit ARGB words. The search for an outside reference first blanks out the comments, then hands
 * the same text to three searches, each returning an empty string when it finds nothing. Reducing
 * a picture shares out source pixels first along the rows and then down the columns, and the
 * comparison counts the pixels that lie beyond the tolerance. Setting the root's size finds the
 * end of the root's name, then the end of its start tag, and rewrites what lies between. Nothing
 * here keeps state between calls, so several threads may call in at once.
 */
#include "Conformance.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace conformance {

namespace {

// Form feed is white space in CSS though not in XML; the reference searches read both kinds of
// text.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Changes ASCII letters alone, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The prefix must be given in lower case: the text's characters are lowered before the comparison,
// the prefix's are not.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != prefix[i])
            return false;
    return true;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// An empty target is the document itself.
bool IsOutside(std::string_view target)
{
    target = Trim(target);
    return !target.empty() && target.front() != '#' && !StartsWithNoCase(target, "data:");
}

// The text with its XML comments blanked out, so a reference in a comment is not counted.
std::string WithoutComments(std::string_view svg)
{
    // Each comment is overwritten with as many spaces, so the text keeps its length and the words
    // on either side of a comment do not run together. The end is looked for past the four
    // characters of the opening mark; a comment that is never closed is blanked to the end of the
    // text, after which the next find starts at the end and stops the loop.
    std::string text(svg);
    std::size_t from = 0;
    while ((from = text.find("<!--", from)) != std::string::npos) {
        const std::size_t end = text.find("-->", from + 4);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 3;
        text.replace(from, stop - from, stop - from, ' ');
        from = stop;
    }
    return text;
}

// Returns text.size() when nothing but space is left, so a caller has to check the bound before it
// reads the character there.
std::size_t SkipSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    return at;
}

// The value of the quoted string whose opening quote is at `at`; false when there is none.
bool QuotedAt(std::string_view text, std::size_t at, std::string_view& value)
{
    if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
        return false;
    // The closing quote must be the same character as the opening one, so "it's" in double quotes
    // is read whole. On failure the caller's value is left as it was.
    const std::size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos)
        return false;
    value = text.substr(at + 1, close - at - 1);
    return true;
}

// The target of url(...) whose opening parenthesis is just before `at`.
std::string_view UrlTarget(std::string_view text, std::size_t at)
{
    at = SkipSpace(text, at);
    std::string_view quoted;
    if (QuotedAt(text, at, quoted))
        return quoted;
    // An unquoted target runs to the closing parenthesis, or to the end of the text when there is
    // none. Space before that parenthesis is still in the view; the callers trim it.
    const std::size_t close = text.find(')', at);
    return text.substr(at, (close == std::string_view::npos ? text.size() : close) - at);
}

// The name, without its prefix, of the element whose start tag holds the text at `at`.
std::string_view ElementAt(std::string_view text, std::size_t at)
{
    // Searches backwards for the nearest '<', then reads the name up to a space, '>' or '/'.
    // Within <svg:a href="x"> this gives "svg:a", and without its prefix "a".
    const std::size_t open = text.rfind('<', at);
    if (open == std::string_view::npos)
        return {};
    std::size_t end = open + 1;
    while (end < text.size() && !IsSpace(text[end]) && text[end] != '>' && text[end] != '/')
        ++end;
    std::string_view name = text.substr(open + 1, end - open - 1);
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string HrefReference(std::string_view text)
{
    // Steps from one "href" to the next, so a hit that is no attribute, belongs to a hyperlink or
    // has a target inside the document does not end the search.
    for (std::size_t at = text.find("href"); at != std::string_view::npos; at = text.find("href", at + 4)) {
        // The attribute name is "href" or a prefixed one such as "xlink:href".
        if (at == 0 || !(IsSpace(text[at - 1]) || text[at - 1] == ':'))
            continue;
        std::size_t next = SkipSpace(text, at + 4);
        if (next >= text.size() || text[next] != '=')
            continue;
        std::string_view value;
        // A hyperlink is followed by a viewer, never read to draw the picture.
        if (ElementAt(text, at) == "a")
            continue;
        if (QuotedAt(text, SkipSpace(text, next + 1), value) && IsOutside(value))
            return std::string(Trim(value));
    }
    return {};
}

std::string UrlReference(std::string_view text)
{
    // Looks at the whole text, so url() is found in style elements, style attributes and
    // presentation attributes such as fill alike. A target like #gradient is passed over and the
    // search goes on.
    for (std::size_t at = text.find("url("); at != std::string_view::npos; at = text.find("url(", at + 4)) {
        const std::string_view target = UrlTarget(text, at + 4);
        if (IsOutside(target))
            return std::string(Trim(target));
    }
    return {};
}

std::string ImportReference(std::string_view text)
{
    for (std::size_t at = text.find("@import"); at != std::string_view::npos; at = text.find("@import", at + 7)) {
        const std::size_t next = SkipSpace(text, at + 7);
        std::string_view target;
        // An @import names its target either as url(...) or as a bare quoted string. The second
        // form has no "url(" for UrlReference to find, which is why this search is needed besides
        // it.
        if (StartsWithNoCase(text.substr(next), "url("))
            target = UrlTarget(text, next + 4);
        else if (!QuotedAt(text, next, target))
            continue;
        if (IsOutside(target))
            return std::string(Trim(target));
    }
    return {};
}

} // namespace

std::string ExternalReference(std::string_view svg)
{
    const std::string text = WithoutComments(svg);
    // The searches run by kind and the first hit is returned, so an href is reported ahead of a
    // url() that stands earlier in the text. For the run it matters whether the result is empty;
    // the string itself is shown in the list of failures.
    for (auto find : {HrefReference, UrlReference, ImportReference}) {
        std::string found = find(text);
        if (!found.empty())
            return found;
    }
    return {};
}

std::uint32_t OverBackground(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, std::uint32_t background)
{
    // Adding 127 before dividing by 255 rounds to the nearest value. Black at alpha 128 over white
    // gives (0 * 128 + 255 * 127 + 127) / 255 = 127. The largest sum is 255 * 255 + 127, far
    // inside an unsigned.
    const auto blend = [a](unsigned color, unsigned under) {
        return (color * a + under * (255u - a) + 127u) / 255u;
    };
    const unsigned red = blend(r, (background >> 16) & 0xFFu);
    const unsigned green = blend(g, (background >> 8) & 0xFFu);
    const unsigned blue = blend(b, background & 0xFFu);
    // The result is opaque, and at full alpha premultiplied and straight colours are the same, so
    // no further multiplication is needed.
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

bool PixelsDiffer(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift < 32; shift += 8) {
        // The channels are taken as signed ints because their difference may be negative. A
        // difference of exactly 24 is still within the tolerance; 25 is not.
        const int ca = static_cast<int>((a >> shift) & 0xFFu);
        const int cb = static_cast<int>((b >> shift) & 0xFFu);
        if (std::abs(ca - cb) > kChannelTolerance)
            return true;
    }
    return false;
}

Comparison Compare(const Picture& expected, const Picture& actual)
{
    Comparison result;
    result.total = expected.pixels.size();
    // The pixel counts are compared as well as the sides, since the loop below indexes both arrays
    // by the expected picture's count. With unequal sizes differing stays 0, so a caller has to
    // look at sameSize before trusting the share; Passes does.
    result.sameSize = expected.width == actual.width && expected.height == actual.height &&
                      expected.pixels.size() == actual.pixels.size();
    if (!result.sameSize)
        return result;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i)
        if (PixelsDiffer(expected.pixels[i], actual.pixels[i]))
            ++result.differing;
    return result;
}

namespace {

// One source pixel's part in a target pixel, along a single axis: source is a column or a row
// number, not an index into the pixels.
struct Share
{
    std::size_t source;
    double weight; // of the target pixel's extent, so the weights of one target pixel sum to 1
};

// For each of `to` target pixels along one axis, the source pixels of `from` it covers.
std::vector<std::vector<Share>> Shares(std::int32_t from, std::int32_t to)
{
    std::vector<std::vector<Share>> shares(static_cast<std::size_t>(to));
    // Each target pixel covers step source pixels. From 3 to 2 the step is 1.5: target 0 spans 0
    // to 1.5 and takes source 0 with weight 1 / 1.5 = 0.667 and source 1 with 0.5 / 1.5 = 0.333;
    // target 1 takes the other half of source 1 and all of source 2.
    const double step = static_cast<double>(from) / static_cast<double>(to);
    for (std::int32_t t = 0; t < to; ++t) {
        const double begin = t * step, end = (t + 1) * step;
        // The bound s < from keeps the index inside the source even if rounding puts the last end
        // slightly past it.
        for (auto s = static_cast<std::int32_t>(begin); s < from && s < end; ++s) {
            const double covered = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
            if (covered > 0)
                shares[static_cast<std::size_t>(t)].push_back({static_cast<std::size_t>(s), covered / step});
        }
    }
    return shares;
}

// Quotes are left alone, so the result fits between tags but not inside an attribute value.
// FontConfigText uses it for element text.
std::string XmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

Picture ReduceTo(const Picture& source, std::int32_t width, std::int32_t height)
{
    // The shares of the columns are the same for each row and those of the rows for each column,
    // so they are worked out once and the reduction is done in two passes.
    const auto across = Shares(source.width, width);
    const auto down = Shares(source.height, height);
    const auto sourceWidth = static_cast<std::size_t>(source.width);
    const auto targetWidth = static_cast<std::size_t>(width);
    // Rows first: each source row reduced to the target width, four channels a pixel.
    std::vector<double> rows(static_cast<std::size_t>(source.height) * targetWidth * 4);
    for (std::size_t y = 0; y < static_cast<std::size_t>(source.height); ++y)
        for (std::size_t x = 0; x < targetWidth; ++x)
            for (const Share& share : across[x]) {
                const std::uint32_t p = source.pixels[y * sourceWidth + share.source];
                // Channel c is the byte at bit 8 * c, so 0 is blue and 3 is alpha. The sums stay
                // doubles until the second pass has finished, so rounding happens once.
                for (std::size_t c = 0; c < 4; ++c)
                    rows[(y * targetWidth + x) * 4 + c] += share.weight * static_cast<double>((p >> (8 * c)) & 0xFFu);
            }
    Picture target{width, height, std::vector<std::uint32_t>(targetWidth * static_cast<std::size_t>(height))};
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
        for (std::size_t x = 0; x < targetWidth; ++x) {
            double channel[4] = {};
            for (const Share& share : down[y])
                for (std::size_t c = 0; c < 4; ++c)
                    channel[c] += share.weight * rows[(share.source * targetWidth + x) * 4 + c];
            // The weights of a pixel add up to 1 only within floating-point error, so the rounded
            // value is clamped before it is packed; a 256 would spill into the next channel.
            std::uint32_t p = 0;
            for (std::size_t c = 0; c < 4; ++c)
                p |= static_cast<std::uint32_t>(std::clamp(std::lround(channel[c]), 0L, 255L)) << (8 * c);
            target.pixels[y * targetWidth + x] = p;
        }
    return target;
}

std::string FontConfigText(const std::string& fontFolder, const std::string& cacheFolder)
{
    // No system configuration is included, so the folder named here is the sole source of fonts.
    // Both paths are escaped because a folder name may hold an ampersand or an angle bracket.
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
    text += "  <dir>" + XmlEscaped(fontFolder) + "</dir>\n";
    text += "  <cachedir>" + XmlEscaped(cacheFolder) + "</cachedir>\n";
    // A family that none of the fonts has falls back to sans-serif, as the suite's harness falls
    // back to Noto Sans; otherwise fontconfig would pick whichever font scores best.
    text += "  <match target=\"pattern\">\n"
            "    <edit name=\"family\" mode=\"append_last\"><string>sans-serif</string></edit>\n"
            "  </match>\n";
    // The aliases come after the match rule because fontconfig applies rules in file order: the
    // sans-serif appended there is then itself mapped to Noto Sans.
    for (const FamilyAlias& alias : kFamilyAliases)
        text += std::string("  <alias binding=\"same\"><family>") + alias.generic + "</family><prefer><family>" +
                alias.family + "</family></prefer></alias>\n";
    text += "</fontconfig>\n";
    return text;
}

std::string CategoryOf(std::string_view relativePath)
{
    // A test lying directly in tests/ has no slash in its path and gets the empty category.
    const std::size_t slash = relativePath.find('/');
    return std::string(slash == std::string_view::npos ? std::string_view{} : relativePath.substr(0, slash));
}

namespace {

// Where the markup the root's start tag begins with ends: past "<svg" or "<prefix:svg".
std::size_t RootStart(std::string_view svg)
{
    // Walks from one '<' to the next over whatever may precede the root. The first real element
    // decides: if it is not svg, the search fails rather than looking deeper.
    for (std::size_t at = svg.find('<'); at != std::string_view::npos; at = svg.find('<', at + 1)) {
        if (svg.compare(at, 4, "<!--") == 0) {
            at = svg.find("-->", at);
            if (at == std::string_view::npos)
                return at;
            continue;
        }
        if (svg.compare(at, 9, "<!DOCTYPE") == 0) {
            // Past its internal subset, whose declarations may hold markup of their own.
            const std::size_t subset = svg.find('[', at);
            // A '[' before the first '>' belongs to the DOCTYPE and opens its subset, so the walk
            // resumes after "]>". Without a subset, at stays on the DOCTYPE's own '<' and the next
            // find moves on from there.
            const std::size_t close = svg.find('>', at);
            if (subset != std::string_view::npos && subset < close)
                at = svg.find("]>", subset);
            if (at == std::string_view::npos)
                return at;
            continue;
        }
        // The XML declaration, processing instructions and other declarations are not elements.
        if (at + 1 < svg.size() && (svg[at + 1] == '?' || svg[at + 1] == '!'))
            continue;
        std::size_t name = at + 1;
        while (name < svg.size() && (std::isalnum(static_cast<unsigned char>(svg[name])) || svg[name] == ':' ||
                                     svg[name] == '-' || svg[name] == '_'))
            ++name;
        const std::string_view tag = svg.substr(at + 1, name - at - 1);
        const std::size_t colon = tag.rfind(':');
        return (colon == std::string_view::npos ? tag : tag.substr(colon + 1)) == "svg" ? name : std::string_view::npos;
    }
    return std::string_view::npos;
}

} // namespace

std::string WithRootSize(std::string_view svg, std::int32_t width, std::int32_t height)
{
    const std::size_t start = RootStart(svg);
    if (start == std::string_view::npos)
        return {};
    // The start tag ends at the first '>' outside quotes.
    std::size_t end = start;
    // The quote variable holds the quote character now open, or 0 outside a value, so a '>' inside
    // an attribute value does not end the tag.
    for (char quote = 0; end < svg.size() && (quote != 0 || svg[end] != '>'); ++end)
        if (quote == 0 && (svg[end] == '"' || svg[end] == '\''))
            quote = svg[end];
        else if (quote != 0 && svg[end] == quote)
            quote = 0;
    if (end == svg.size())
        return {};
    std::string tag(svg.substr(start, end - start));
    // Drop written width and height attributes (a space before the name, so stroke-width stays).
    for (const char* name : {"width", "height"}) {
        // After an erase the search resumes where the attribute stood; after a hit that is no
        // attribute it resumes past the word. The old attributes have to go because XML allows an
        // attribute name once in a tag.
        for (std::size_t at = 0; (at = tag.find(name, at)) != std::string::npos;) {
            const std::size_t after = at + std::strlen(name);
            std::size_t eq = after;
            while (eq < tag.size() && std::isspace(static_cast<unsigned char>(tag[eq])))
                ++eq;
            const bool attribute = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1])) && eq < tag.size() &&
                                   tag[eq] == '=';
            if (!attribute) {
                at = after;
                continue;
            }
            std::size_t value = eq + 1;
            while (value < tag.size() && std::isspace(static_cast<unsigned char>(tag[value])))
                ++value;
            if (value >= tag.size() || (tag[value] != '"' && tag[value] != '\''))
                return {};
            const std::size_t close = tag.find(tag[value], value + 1);
            if (close == std::string::npos)
                return {};
            // Takes the space before the name along with the attribute. In ' width="20"
            // fill="red"' the name is at 1 and the closing quote at 10, so 11 characters from 0
            // are erased and ' fill="red"' is left.
            tag.erase(at - 1, close + 1 - (at - 1));
            at = at - 1;
        }
    }
    // The new attributes go directly after the element's name, so the '/' of a self-closing root
    // stays last in the tag.
    return std::string(svg.substr(0, start)) + " width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\"" + tag + std::string(svg.substr(end));
}

} // namespace conformance
