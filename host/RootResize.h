// A document handed to the module with its root given the size the host will show it at, as a web
// page gives an SVG image its size: width and height set on the root, the viewBox kept (or one
// added from the picture's own size when it has none). The module then draws the picture at that
// size under its request rule, instead of enlarging it into its box for the host to scale down.
//
// The bytes are hostile. The scan is one forward pass over the prolog and the root's start tag,
// bounded like the module's own reading of the root; a root it cannot read with certainty (a
// form the module might take another way) is left alone, and the caller draws the file as it is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace glyphora::host {

// How far into the text the root's start tag may end: as far as the module reads for it.
inline constexpr std::size_t kRootTagLimit = 4u << 20;
// The largest document the module takes, also once inflated.
inline constexpr std::size_t kLargestDocument = 64u << 20;

// A length as the module reads the root's width and height: a number, in px or none, in, cm, mm,
// pt or pc at 96 pixels per inch; a percentage, em, ex or "auto" gives 0. Empty when the module
// would refuse it.
std::optional<double> ParseRootLength(const std::string& text);

class ResizableRoot
{
public:
    // bytes: the file as read, plain or gzip-compressed. Empty when the root cannot be rewritten
    // with certainty.
    static std::optional<ResizableRoot> Scan(const std::vector<BYTE>& bytes);

    // The picture's own size, as the module takes it from the same root (before truncation).
    double Width() const { return m_width; }
    double Height() const { return m_height; }

    // The document as plain text (inflated when it was compressed) with its root sized width x
    // height pixels. bytes: the same file that was scanned.
    std::vector<BYTE> Resized(const std::vector<BYTE>& bytes, std::int32_t width, std::int32_t height) const;

    // The resized document nested in a page of twice its width: the picture on the left, drawn
    // once, and its alpha as grey on the right, both over a black page of its own, so that one
    // drawing over any background colour gives both the colour (premultiplied) and the alpha.
    // Empty when the root cannot be nested with certainty.
    std::optional<std::vector<BYTE>> AlphaPage(const std::vector<BYTE>& bytes, std::int32_t width,
                                               std::int32_t height) const;

private:
    struct Span
    {
        std::size_t begin = 0, end = 0;
    };
    struct ViewBox
    {
        double x = 0, y = 0, width = 0, height = 0;
    };
    struct Aspect
    {
        bool none = false;  // stretched to the viewport
        bool slice = false; // covers it rather than fits in it
    };

    std::vector<BYTE> m_inflated; // the plain text, when the file was compressed
    std::size_t m_tagBegin = 0;   // where the root's start tag begins
    std::size_t m_nameEnd = 0;    // where the root's name ends in it
    bool m_alphaPage = false;     // AlphaPage() can nest it
    std::vector<Span> m_size;     // its width and height attributes, in order
    std::optional<Span> m_aspectSpan;
    std::optional<ViewBox> m_viewBox;
    Aspect m_aspect;
    double m_width = 0, m_height = 0;
};

} // namespace glyphora::host
