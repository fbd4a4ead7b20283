// Colours as a web page spells them, for the background option: the CSS named colours and
// `transparent`, #rgb, #rgba, #rrggbb and #rrggbbaa, rgb()/rgba() with numbers or percentages
// (the comma form and the space form with "/ alpha"), hsl()/hsla() with a hue in degrees or any
// angle unit, and hwb(). Written here rather than taken from GDK or Pango: the hosts link no
// toolkit (the thumbnailer runs in the file manager's sandbox), and Pango's parser takes X11's
// names (its "gray" is not CSS's) and none of the functional forms.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace glyphora::host {

struct Rgba8
{
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// Case and surrounding white space do not matter; nullopt for anything a browser would refuse
// (and for the forms above that it takes but we do not: lab(), lch(), oklab(), oklch(),
// color(), calc()). A bare rrggbb or rgb without '#' is taken too, as earlier versions did.
std::optional<Rgba8> ParseCssColor(std::string_view text);

} // namespace glyphora::host
