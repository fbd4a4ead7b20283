#include "RootResize.h"

#include "common/RootTag.h"
#include "common/SvgNumber.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace glyphora::host {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word)
{
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualsIgnoringCase(text.substr(i, word.size()), word))
            return true;
    return false;
}

using platform::ReadSvgNumber;

// The module keeps sizes as floats; a value beyond a float is refused.
std::optional<double> AsFloat(double value)
{
    if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<double>(static_cast<float>(value));
}

// Four numbers separated by white space and/or one comma.
std::optional<std::array<double, 4>> ParseViewBox(std::string_view text)
{
    std::array<double, 4> values{};
    std::size_t i = 0;
    const auto skip = [&] {
        while (i < text.size() && (IsSpace(text[i]) || text[i] == '\f'))
            ++i;
    };
    skip();
    for (std::size_t n = 0; n < values.size(); ++n) {
        if (n != 0) {
            const std::size_t before = i;
            skip();
            if (i < text.size() && text[i] == ',') {
                ++i;
                skip();
            }
            if (i == before)
                return std::nullopt;
        }
        const std::optional<double> number = ReadSvgNumber(text, i);
        const std::optional<double> value = number ? AsFloat(*number) : std::nullopt;
        if (!value)
            return std::nullopt;
        values[n] = *value;
    }
    skip();
    if (i != text.size())
        return std::nullopt;
    return values;
}

// "[defer] <align> [meet|slice]"; align is "none" or one of the nine x/y placements.
std::optional<std::pair<bool, bool>> ParseAspect(std::string_view text)
{
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsSpace(text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    if (!words.empty() && words[0] == "defer")
        words.erase(words.begin());
    if (words.empty() || words.size() > 2)
        return std::nullopt;
    static constexpr std::array<std::string_view, 10> kAligns = {"none",     "xMinYMin", "xMidYMin", "xMaxYMin",
                                                                 "xMinYMid", "xMidYMid", "xMaxYMid", "xMinYMax",
                                                                 "xMidYMax", "xMaxYMax"};
    if (std::find(kAligns.begin(), kAligns.end(), words[0]) == kAligns.end())
        return std::nullopt;
    bool slice = false;
    if (words.size() == 2) {
        if (words[1] != "meet" && words[1] != "slice")
            return std::nullopt;
        slice = words[1] == "slice";
    }
    return std::make_pair(words[0] == "none", slice);
}

// Attribute-value normalisation as the module does it. The values this reads are numbers and
// keywords, so a reference to anything outside ASCII, or to an entity of a DOCTYPE, leaves the
// value unreadable (empty), as it is for the module.
std::optional<std::string> DecodeValue(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            const std::size_t semicolon = raw.find(';', i);
            if (semicolon == std::string_view::npos || semicolon - i > 12)
                return std::nullopt;
            const std::optional<char32_t> decoded = platform::XmlReference(raw.substr(i + 1, semicolon - i - 1));
            if (!decoded || *decoded > 0x7F)
                return std::nullopt;
            out += static_cast<char>(*decoded);
            i = semicolon;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            if (!(c == '\n' && i > 0 && raw[i - 1] == '\r'))
                out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

using Attribute = platform::RootTagAttribute;
using StartTag = platform::RootTag;

// One gzip member, inflated whole under the module's document limit. Anything unusual (another
// member or bytes after it, a stream cut short, a second compressed layer) is left to the module.
std::optional<std::vector<BYTE>> Inflate(const std::vector<BYTE>& bytes)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    struct End
    {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};
    if (bytes.size() > std::numeric_limits<uInt>::max())
        return std::nullopt;
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::vector<BYTE> out;
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            if (produced > kLargestDocument)
                return std::nullopt;
            // Grows geometrically, to one byte past the limit, which tells that it is too large.
            out.resize(std::min(std::max<std::size_t>(64 * 1024, produced * 2), kLargestDocument + 1));
        }
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_out == 0))
            return std::nullopt;
    }
    if (stream.avail_in != 0 || produced > kLargestDocument)
        return std::nullopt;
    out.resize(produced);
    if (out.size() >= 2 && out[0] == 0x1F && out[1] == 0x8B)
        return std::nullopt;
    return out;
}

bool IsUtf16(const std::vector<BYTE>& b)
{
    return (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) ||
           (b.size() >= 2 && (b[0] == 0 || b[1] == 0));
}

std::string Number(double value)
{
    // The shortest text that reads back as the same float, which is what the module keeps.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<float>(value));
    return error == std::errc() ? std::string(text, end) : "0";
}

// A number followed by "%", white space around it allowed.
std::optional<double> Percentage(std::string_view text)
{
    while (!text.empty() && (IsSpace(text.front()) || text.front() == '\f'))
        text.remove_prefix(1);
    while (!text.empty() && (IsSpace(text.back()) || text.back() == '\f'))
        text.remove_suffix(1);
    std::size_t i = 0;
    const std::optional<double> number = ReadSvgNumber(text, i);
    if (!number || text.substr(i) != "%")
        return std::nullopt;
    return number;
}

// The filter that draws the picture once and lays its alpha, as grey, beside it.
constexpr std::string_view kAlphaFilterId = "glyphora-alpha-page";

// Whether the root can be nested, as it is, in a page of twice its width that lays its alpha
// beside it (AlphaPage()): an unprefixed root in the SVG namespace, nothing on it that a nested
// root takes otherwise than the outermost one (its position, overflow, effects), no style sheet
// that could match the page's own elements, and no element of the page's name.
bool AlphaPageFits(const StartTag& tag, const std::vector<BYTE>& text)
{
    if (tag.name != "svg")
        return false;
    bool svgNamespace = false;
    for (const Attribute& a : tag.attributes) {
        if (a.name == "xmlns")
            svgNamespace = a.raw == "http://www.w3.org/2000/svg";
        static constexpr std::array<std::string_view, 11> kTakenOtherwise = {
            "x", "y", "overflow", "clip", "clip-path", "filter", "mask", "opacity", "style", "display", "visibility"};
        if (std::find(kTakenOtherwise.begin(), kTakenOtherwise.end(), a.name) != kTakenOtherwise.end())
            return false;
    }
    if (!svgNamespace)
        return false;
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    if (all.find(kAlphaFilterId) != std::string_view::npos || all.find("xml-stylesheet") != std::string_view::npos)
        return false;
    // <style> and <prefix:style>.
    for (std::size_t at = all.find("style"); at != std::string_view::npos; at = all.find("style", at + 1))
        if (at > 0 && (all[at - 1] == '<' || all[at - 1] == ':'))
            return false;
    return true;
}

} // namespace

std::optional<double> ParseRootLength(const std::string& value)
{
    std::string_view text = value;
    const auto space = [](char c) { return IsSpace(c) || c == '\f'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    if (EqualsIgnoringCase(text, "auto"))
        return 0.0;
    std::size_t i = 0;
    const std::optional<double> number = ReadSvgNumber(text, i);
    if (!number)
        return std::nullopt;
    static constexpr struct
    {
        std::string_view name;
        double pixels; // per unit; 0 for those with no absolute size
    } kUnits[] = {{"", 1.0},   {"px", 1.0},        {"in", 96.0},       {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4},
                  {"pt", 96.0 / 72.0}, {"pc", 96.0 / 6.0}, {"%", 0.0}, {"em", 0.0},         {"ex", 0.0}};
    for (const auto& unit : kUnits)
        if (EqualsIgnoringCase(text.substr(i), unit.name))
            return AsFloat(*number * unit.pixels);
    return std::nullopt;
}

std::optional<ResizableRoot> ResizableRoot::Scan(const std::vector<BYTE>& bytes)
{
    ResizableRoot root;
    const bool compressed = bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
    if (compressed) {
        std::optional<std::vector<BYTE>> inflated = Inflate(bytes);
        if (!inflated)
            return std::nullopt;
        root.m_inflated = std::move(*inflated);
    }
    const std::vector<BYTE>& text = compressed ? root.m_inflated : bytes;
    // What is inserted is ASCII, so only encodings that keep ASCII as it is can take it.
    if (IsUtf16(text))
        return std::nullopt;
    const std::string_view view(reinterpret_cast<const char*>(text.data()), std::min(text.size(), kRootTagLimit));
    const std::optional<StartTag> tag = platform::FindRootTag(view);
    if (!tag)
        return std::nullopt;
    const std::size_t colon = tag->name.rfind(':');
    if (tag->name.substr(colon == std::string_view::npos ? 0 : colon + 1) != "svg")
        return std::nullopt;
    root.m_nameEnd = tag->nameEnd;
    root.m_tagBegin = tag->begin;
    root.m_alphaPage = AlphaPageFits(*tag, text);

    struct Found
    {
        const Attribute* width = nullptr;
        const Attribute* height = nullptr;
        const Attribute* viewBox = nullptr;
        const Attribute* aspect = nullptr;
    } found;
    for (const Attribute& a : tag->attributes) {
        const Attribute** slot = a.name == "width"                 ? &found.width
                                 : a.name == "height"              ? &found.height
                                 : a.name == "viewBox"             ? &found.viewBox
                                 : a.name == "preserveAspectRatio" ? &found.aspect
                                                                   : nullptr;
        if (slot) {
            if (*slot) // not well-formed: the module's answer stands
                return std::nullopt;
            *slot = &a;
            continue;
        }
        // A transform of the root moves the picture in viewport pixels, which would no longer be
        // the picture's own; a size in its style, or under a prefix, may be read another way.
        const std::size_t c = a.name.rfind(':');
        const std::string_view local = c == std::string_view::npos ? a.name : a.name.substr(c + 1);
        if (local == "transform" || (c != std::string_view::npos && a.name.substr(0, c) != "xmlns" &&
                                     (local == "width" || local == "height" || local == "viewBox" ||
                                      local == "preserveAspectRatio" || local == "style")))
            return std::nullopt;
        if (a.name == "style" && (ContainsIgnoringCase(a.raw, "width") || ContainsIgnoringCase(a.raw, "height") ||
                                  ContainsIgnoringCase(a.raw, "transform") || a.raw.find('&') != std::string_view::npos))
            return std::nullopt;
    }
    const auto value = [](const Attribute* a) { return DecodeValue(a->raw); };
    // The module allows white space around a length, the engine not: it would size the picture
    // another way than the module's viewport.
    const auto length = [&](const Attribute* a) -> std::optional<double> {
        const std::optional<std::string> written = value(a);
        if (!written || written->find(' ') != std::string::npos)
            return std::nullopt;
        return ParseRootLength(*written);
    };

    // The picture's own size, as the module works it out.
    double width = 0, height = 0;
    if (found.width) {
        const std::optional<double> w = length(found.width);
        if (!w)
            return std::nullopt;
        width = *w;
        if (found.height) {
            const std::optional<double> h = length(found.height);
            if (!h)
                return std::nullopt;
            height = *h;
        }
    }
    if (found.viewBox) {
        const std::optional<std::string> v = value(found.viewBox);
        const std::optional<std::array<double, 4>> box = v ? ParseViewBox(*v) : std::nullopt;
        // A box that disables drawing, or one the engine might ignore, is not for us to place.
        if (!box || !((*box)[2] > 0) || !((*box)[3] > 0))
            return std::nullopt;
        root.m_viewBox = ViewBox{(*box)[0], (*box)[1], (*box)[2], (*box)[3]};
        if (width == 0 || height == 0) {
            // The module's size is the viewBox's, while the engine sizes the picture from width
            // and height, a percentage of the viewBox (100 % when not given): the picture at its
            // own size is that fitted into the viewBox's size, the same only when both sides take
            // the same share of it. A root such as width="100%" height="297mm" is left alone.
            const auto share = [&](const Attribute* a) -> std::optional<double> {
                if (!a)
                    return 100.0;
                const std::optional<std::string> written = value(a);
                return written && written->find(' ') == std::string::npos ? Percentage(*written) : std::nullopt;
            };
            const std::optional<double> across = share(found.width), down = share(found.height);
            if (!across || !down || !(*across > 0) || *across != *down)
                return std::nullopt;
            width = (*box)[2];
            height = (*box)[3];
        }
    }
    // No size, one that truncates to nothing, or one past a pixel count: the module's own
    // answer is the one to give.
    constexpr double kPastInt32 = 2147483648.0;
    if (!(width >= 1.0 && height >= 1.0) || width >= kPastInt32 || height >= kPastInt32)
        return std::nullopt;
    root.m_width = width;
    root.m_height = height;
    if (found.aspect) {
        const std::optional<std::string> v = value(found.aspect);
        const std::optional<std::pair<bool, bool>> aspect = v ? ParseAspect(*v) : std::nullopt;
        if (!aspect)
            return std::nullopt;
        root.m_aspect = Aspect{aspect->first, aspect->second};
        root.m_aspectSpan = Span{found.aspect->begin, found.aspect->end};
    }
    for (const Attribute* a : {found.width, found.height})
        if (a)
            root.m_size.push_back(Span{a->begin, a->end});
    std::sort(root.m_size.begin(), root.m_size.end(), [](Span a, Span b) { return a.begin < b.begin; });
    return root;
}

std::vector<BYTE> ResizableRoot::Resized(const std::vector<BYTE>& bytes, std::int32_t width, std::int32_t height) const
{
    const std::vector<BYTE>& text = m_inflated.empty() ? bytes : m_inflated;
    std::string added = " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
    bool stretch = false;
    if (!m_viewBox) {
        // The picture's own coordinates, stretched to the target as a drawing at the picture's
        // size would be scaled to it (the target's shape is the picture's, rounded to pixels).
        added += " viewBox=\"0 0 " + Number(m_width) + " " + Number(m_height) + "\"";
        stretch = true;
    } else if (!m_aspect.none) {
        // The same when the viewBox has the target's shape but for less than a pixel: fitting it
        // would leave a seam of partly covered pixels along two edges that the picture at its
        // own size does not have. A viewBox of another shape keeps its placement.
        const double sx = width / m_viewBox->width, sy = height / m_viewBox->height;
        const double k = m_aspect.slice ? std::max(sx, sy) : std::min(sx, sy);
        stretch = std::abs(m_viewBox->width * k - width) < 1.0 && std::abs(m_viewBox->height * k - height) < 1.0;
    }
    if (stretch)
        added += " preserveAspectRatio=\"none\"";
    std::vector<Span> removed = m_size;
    if (stretch && m_aspectSpan)
        removed.push_back(*m_aspectSpan);
    std::sort(removed.begin(), removed.end(), [](Span a, Span b) { return a.begin < b.begin; });

    std::vector<BYTE> out;
    out.reserve(text.size() + added.size());
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(m_nameEnd));
    out.insert(out.end(), added.begin(), added.end());
    std::size_t at = m_nameEnd;
    for (const Span& s : removed) {
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(s.begin));
        at = s.end;
    }
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
    return out;
}

} // namespace glyphora::host

namespace glyphora::host {

std::optional<std::vector<BYTE>> ResizableRoot::AlphaPage(const std::vector<BYTE>& bytes, std::int32_t width,
                                                          std::int32_t height) const
{
    if (!m_alphaPage)
        return std::nullopt;
    const std::string w = std::to_string(width), h = std::to_string(height), both = std::to_string(2 * std::int64_t{width});
    // The picture drawn once as a layer of its own (as the module draws a page: blend modes and
    // filters inside it see transparency); the filter passes it through on the left and lays its
    // alpha beside it as opaque grey. The nested root clips the picture to its viewport. The page
    // brings its own black under them, so it is opaque and comes out the same over whatever
    // background colour the module is set to: no switch of the option for this drawing.
    const std::string head =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + both + "\" height=\"" + h + "\"><rect width=\"" + both +
        "\" height=\"" + h + "\" fill=\"#000\"/><defs><filter id=\"" +
        std::string(kAlphaFilterId) + "\" filterUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"" + both +
        "\" height=\"" + h +
        "\" color-interpolation-filters=\"sRGB\"><feColorMatrix in=\"SourceAlpha\" type=\"matrix\" "
        "values=\"0 0 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 0 1\"/><feOffset dx=\"" + w +
        "\" result=\"alpha\"/><feMerge><feMergeNode in=\"SourceGraphic\"/><feMergeNode in=\"alpha\"/></feMerge>"
        "</filter></defs><g filter=\"url(#" + std::string(kAlphaFilterId) + ")\">";
    const std::string tail = "</g></svg>";
    const std::vector<BYTE> resized = Resized(bytes, width, height);
    std::vector<BYTE> out;
    out.reserve(resized.size() + head.size() + tail.size());
    out.insert(out.end(), resized.begin(), resized.begin() + static_cast<std::ptrdiff_t>(m_tagBegin));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), resized.begin() + static_cast<std::ptrdiff_t>(m_tagBegin), resized.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

} // namespace glyphora::host
