// Draws the module's icons and writes them as .ico files for the resource compiler:
//   glyphora.ico         the plug-in's icon, 32-bit images at 16 ... 256 pixels
//   swatch-raised.ico    the colour swatch's frame, raised (16 colours, 32 x 32)
//   swatch-pressed.ico   the same frame sunken, for the pressed swatch
// Usage: make_icons OUTPUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// bitCount decides which arrays count: at 32 the encoder reads argb, at 4 it reads index and
// transparent. Whichever are in use must hold size * size entries, with pixel (x, y) at y * size +
// x.
struct Image
{
    int size = 0;
    int bitCount = 32;
    std::vector<std::uint32_t> argb; // 32-bit images: straight alpha, top row first
    std::vector<std::uint8_t> index; // 4-bit images: palette index, top row first
    std::vector<bool> transparent;   // 4-bit images: the mask
};

// Splitting the value by shifts writes the low byte first whatever the byte order of the machine
// running the tool, as the .ico format requires. Bits above the sixteenth are dropped.
void Put16(std::vector<std::uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The 16-colour palette of the swatch frames (the classic VGA colours).
const std::uint32_t kPalette16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                      0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// Positions in kPalette16, so the two must change together: 7 is 0xC0C0C0, 8 is 0x808080 and 15 is
// 0xFFFFFF.
enum : std::uint8_t { kBlack = 0, kSilver = 7, kGray = 8, kWhite = 15 };

// One icon image as stored in an .ico file: a DIB with doubled height, then the AND mask.
std::vector<std::uint8_t> EncodeDib(const Image& image)
{
    const int n = image.size;
    const int bpp = image.bitCount;
    // DIB rows are padded to whole 32-bit words. A 32-pixel row at 4 bits is 128 bits, (128 + 31)
    // / 32 = 4 words or 16 bytes; a 20-pixel row at 32 bits takes 80.
    const std::size_t xorStride = ((static_cast<std::size_t>(n) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
    // The mask has one bit per pixel under the same padding: 20 pixels fit in one word (4 bytes),
    // 48 need two (8 bytes).
    const std::size_t andStride = ((static_cast<std::size_t>(n) + 31) / 32) * 4;
    std::vector<std::uint8_t> out;
    // The header's own length comes first: three 32-bit fields, two 16-bit fields and the six
    // zeros below add up to 12 + 4 + 24 = 40 bytes.
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(n));
    Put32(out, static_cast<std::uint32_t>(2 * n));
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bpp));
    // Zero means no compression in the first of these fields, and in the colours-used field it
    // means the full palette for the bit depth, which is why all 16 entries must follow for a
    // 4-bit image.
    for (int i = 0; i < 6; ++i)
        Put32(out, 0);
    if (bpp == 4)
        for (std::uint32_t c : kPalette16)
            Put32(out, c); // stored as blue, green, red, 0
    // A positive height makes a DIB bottom-up, so the last row of the top-first image is written
    // first. The mask below has to run in the same order to line up with the colours.
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(xorStride, 0);
        for (int x = 0; x < n; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * n + x);
            if (bpp == 32) {
                const std::uint32_t c = image.argb[at];
                // The lowest byte goes first, which turns 0xAARRGGBB into blue, green, red, alpha:
                // 0xFF3366CC becomes CC 66 33 FF.
                for (int k = 0; k < 4; ++k)
                    row[static_cast<std::size_t>(x * 4 + k)] = static_cast<std::uint8_t>((c >> (8 * k)) & 0xFF);
            } else {
                // Two pixels share a byte, the left one in the high half: x = 4 goes to the top
                // four bits of byte 2 and x = 5 to the bottom four. The row starts zeroed, so
                // or-ing is enough.
                const auto shift = (x % 2 == 0) ? 4 : 0;
                row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(image.index[at] << shift);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(andStride, 0);
        for (int x = 0; x < n; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * n + x);
            // A set mask bit lets the background through. With 32-bit images that is done just for
            // alpha 0; partly covered edge pixels keep a clear bit and rely on their alpha.
            const bool clear = bpp == 32 ? (image.argb[at] >> 24) == 0 : image.transparent[at];
            if (clear)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Encodes all images before writing the directory, because an entry states the length and file
// offset of its image. False when the file cannot be opened, written in full or closed.
bool WriteIco(const std::string& path, const std::vector<Image>& images)
{
    std::vector<std::vector<std::uint8_t>> dibs;
    for (const Image& image : images)
        dibs.push_back(EncodeDib(image));
    std::vector<std::uint8_t> out;
    // The file header: a reserved zero, type 1 for icons, then the number of images.
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(images.size()));
    // Image data begins after the 6-byte header and one 16-byte entry per image: with nine images,
    // at 6 + 144 = 150. The data must later be appended in the same order as the entries.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int n = images[i].size;
        // Width and height have one byte each, and the format reads 0 as 256.
        out.push_back(static_cast<std::uint8_t>(n >= 256 ? 0 : n));
        out.push_back(static_cast<std::uint8_t>(n >= 256 ? 0 : n));
        out.push_back(images[i].bitCount == 4 ? 16 : 0);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(images[i].bitCount));
        Put32(out, static_cast<std::uint32_t>(dibs[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(dibs[i].size());
    }
    for (const auto& dib : dibs)
        out.insert(out.end(), dib.begin(), dib.end());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // The close is evaluated first in the return below, so the file is closed even after a short
    // write, and an error while flushing buffered data still counts as failure.
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

// Coverage of a rounded square tile and of a thick curve, sampled 4 x 4 per pixel.
struct Color
{
    double r, g, b, a;
};

// Source-over for straight (not premultiplied) colours: each is weighted by its alpha and the sum
// divided by the resulting alpha. When both are fully transparent there is nothing to divide by,
// hence the early return.
Color Over(Color top, Color bottom)
{
    const double a = top.a + bottom.a * (1 - top.a);
    if (a <= 0)
        return {0, 0, 0, 0};
    auto mix = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
    return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

// Projects the point on the line and clamps the position to 0 ... 1, so beyond an end the distance
// is to that end, giving the stroke round caps. The ends must differ, as the squared length is a
// divisor; neighbouring curve points do, since x rises along the curve.
double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double vx = bx - ax, vy = by - ay;
    const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

// The plug-in's icon: a blue tile with a white vector curve and its two control handles.
Image DrawPluginIcon(int n)
{
    Image image;
    image.size = n;
    image.argb.resize(static_cast<std::size_t>(n * n));
    const double radius = 0.2;
    // Points of a cubic curve across the tile, in unit coordinates (y down).
    const double p0x = 0.2, p0y = 0.78, p1x = 0.3, p1y = 0.1, p2x = 0.7, p2y = 0.9, p3x = 0.8, p3y = 0.22;
    // The curve is flattened into 49 points, hence 48 straight pieces, by the Bernstein form of
    // the cubic.
    std::vector<std::pair<double, double>> curve;
    for (int i = 0; i <= 48; ++i) {
        const double t = i / 48.0, u = 1 - t;
        curve.emplace_back(u * u * u * p0x + 3 * u * u * t * p1x + 3 * u * t * t * p2x + t * t * t * p3x,
                           u * u * u * p0y + 3 * u * u * t * p1y + 3 * u * t * t * p2y + t * t * t * p3y);
    }
    // Widths are fractions of the tile with a floor in pixels, so small icons stay legible: at 16
    // pixels the stroke is 1.6 / 16 = 0.1 instead of 0.07, while from 24 pixels up 0.07 wins.
    const double stroke = std::max(0.07, 1.6 / n);
    // Half the side of a handle, since it is compared with the distance from the centre: at 16
    // pixels 0.094, a square 3 pixels wide.
    const double handle = std::max(0.075, 1.5 / n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            Color sum{0, 0, 0, 0};
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    // Samples sit at the centres of the sub-cells, 0.125, 0.375, 0.625 and 0.875
                    // of a pixel, scaled to the unit tile.
                    const double u = (x + (sx + 0.5) / 4) / n, v = (y + (sy + 0.5) / 4) / n;
                    Color c{0, 0, 0, 0};
                    // How far the sample lies outside the inner square 0.24 ... 0.76, zero within
                    // it. Points at most one radius away form the tile from 0.04 to 0.96 with
                    // round corners; u = 0.1 gives 0.14.
                    const double dx = std::max({0.04 + radius - u, 0.0, u - (0.96 - radius)});
                    const double dy = std::max({0.04 + radius - v, 0.0, v - (0.96 - radius)});
                    if (std::hypot(dx, dy) <= radius) {
                        const double shade = 0.85 + 0.15 * (1 - v);
                        c = {0.12 * shade, 0.42 * shade, 0.78 * shade, 1};
                    }
                    double d = 1e9;
                    for (std::size_t i = 1; i < curve.size(); ++i)
                        d = std::min(d, DistanceToSegment(u, v, curve[i - 1].first, curve[i - 1].second,
                                                          curve[i].first, curve[i].second));
                    // The test on alpha confines the curve to the tile. The handles are painted
                    // afterwards and so cover the ends of the curve.
                    if (d <= stroke / 2 && c.a > 0)
                        c = Over({1, 1, 1, 1}, c);
                    for (auto [hx, hy] : {std::pair{p0x, p0y}, std::pair{p3x, p3y}})
                        if (std::abs(u - hx) <= handle && std::abs(v - hy) <= handle)
                            c = Over({1.0, 0.62, 0.1, 1}, c);
                    // Colours are summed weighted by alpha, so empty samples do not darken the
                    // edge. With 4 of 16 samples covered, the pixel gets the mean colour of those
                    // four and alpha 64.
                    sum.r += c.r * c.a;
                    sum.g += c.g * c.a;
                    sum.b += c.b * c.a;
                    sum.a += c.a;
                }
            }
            std::uint32_t pixel = 0;
            if (sum.a > 0) {
                auto channel = [&](double premultiplied) {
                    return static_cast<std::uint32_t>(std::lround(std::clamp(premultiplied / sum.a, 0.0, 1.0) * 255));
                };
                const auto alpha = static_cast<std::uint32_t>(std::lround(sum.a / 16 * 255));
                pixel = (alpha << 24) | (channel(sum.r) << 16) | (channel(sum.g) << 8) | channel(sum.b);
            }
            image.argb[static_cast<std::size_t>(y * n + x)] = pixel;
        }
    }
    return image;
}

// The swatch frame: a 19 x 19 bevelled square with a transparent interior (the colour shows
// through) and a small box with a black triangle in its lower-right corner.
Image DrawSwatchFrame(bool pressed)
{
    const int n = 32, frame = 19;
    Image image;
    image.size = n;
    image.bitCount = 4;
    // Black under a set mask bit leaves the background unchanged; another colour there would be
    // combined with it by exclusive or.
    image.index.assign(static_cast<std::size_t>(n * n), kBlack);
    image.transparent.assign(static_cast<std::size_t>(n * n), true);
    // Painting a pixel also makes it opaque, so whatever is never set stays see-through.
    auto set = [&](int x, int y, std::uint8_t color) {
        image.index[static_cast<std::size_t>(y * n + x)] = color;
        image.transparent[static_cast<std::size_t>(y * n + x)] = false;
    };
    // Pressing swaps light and dark edges, which makes the same frame look sunken.
    const std::uint8_t outerLight = pressed ? kBlack : kWhite, outerDark = pressed ? kWhite : kBlack;
    const std::uint8_t innerLight = pressed ? kGray : kSilver, innerDark = pressed ? kSilver : kGray;
    // The order settles the two corners shared by a light and a dark edge: (18, 0) is set dark at
    // i = 0 and light again at i = 18, so light wins there and at (0, 18).
    for (int i = 0; i < frame; ++i) {
        set(i, 0, outerLight);             // top
        set(0, i, outerLight);             // left
        set(i, frame - 1, outerDark);      // bottom
        set(frame - 1, i, outerDark);      // right
    }
    for (int i = 1; i < frame - 1; ++i) {
        set(i, 1, innerLight);
        set(1, i, innerLight);
        set(i, frame - 2, innerDark);
        set(frame - 2, i, innerDark);
    }
    // The box: 7 x 7 inside the lower-right corner, its own bevel, then the triangle.
    const int box0 = frame - 2 - 7, box1 = frame - 3;
    // The box spans 10 ... 16 in both directions, right up against the inner bevel at 17.
    for (int y = box0; y <= box1; ++y)
        for (int x = box0; x <= box1; ++x)
            set(x, y, kSilver);
    for (int i = box0; i <= box1; ++i) {
        set(i, box0, pressed ? kGray : kWhite);
        set(box0, i, pressed ? kGray : kWhite);
        set(i, box1, pressed ? kWhite : kGray);
        set(box1, i, pressed ? kWhite : kGray);
    }
    // Centre column 13 and first row 12. Raised, the rows cover 11 ... 15, 12 ... 14 and 13, a
    // triangle pointing down.
    const int cx = (box0 + box1) / 2, top = box0 + 2;
    for (int row = 0; row < 3; ++row) {
        const int half = pressed ? row : 2 - row; // pressed: pointing up
        for (int x = cx - half; x <= cx + half; ++x)
            set(x, top + row, kBlack);
    }
    return image;
}

} // namespace

// Exits with 2 on wrong usage and 1 when a file cannot be written; the first failure skips the
// remaining files. The directory must exist already, as opening a file does not create it.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<Image> sizes;
    for (int n : {16, 20, 24, 32, 48, 64, 96, 128, 256})
        sizes.push_back(DrawPluginIcon(n));
    const bool ok = WriteIco(dir + "/glyphora.ico", sizes) &&
                    WriteIco(dir + "/swatch-raised.ico", {DrawSwatchFrame(false)}) &&
                    WriteIco(dir + "/swatch-pressed.ico", {DrawSwatchFrame(true)});
    if (!ok) {
        std::fprintf(stderr, "make_icons: cannot write the icons into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
