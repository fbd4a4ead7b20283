/*
 * Builds documents and pictures that are short to describe but large, deeply linked or awkward to
 * process, along with the encodings that carry them. Compressed data goes through Deflater piece
 * by piece, so a huge run of one byte never has to exist in memory uncompressed. The PNG builders
 * compress their rows first and then wrap the result in chunks, while the document builders put
 * their content into the root element made by Svg. Results are byte strings that may hold zero
 * bytes, so their size must travel with them.
 */
#include "HostileDocuments.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace hostile {
namespace {

// Deflate at level 9, fed piece by piece; windowBits 15 + 16 writes gzip, 15 the zlib wrapper
// PNG wants.
class Deflater
{
public:
    // Run-length matching finds the same matches in long runs of one byte, the bulk of every
    // stream here, several times faster.
    explicit Deflater(int windowBits, int strategy = Z_RLE)
    {
        // The stream was zeroed by its initialiser, which makes zlib use its default allocators.
        // If this throws, the destructor does not run, as the object was never completed.
        if (deflateInit2(&m_stream, 9, Z_DEFLATED, windowBits, 9, strategy) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~Deflater() { deflateEnd(&m_stream); }
    // A copy would share zlib's internal state, and both destructors would release it.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void Add(std::string_view bytes) { Run(bytes, Z_NO_FLUSH); }
    // Comes last and once: it ends the stream and moves the output away, so nothing can be added
    // afterwards.
    std::string Finish()
    {
        Run({}, Z_FINISH);
        return std::move(m_out);
    }

private:
    void Run(std::string_view bytes, int flush)
    {
        // zlib's input pointer is not const by default, but deflate only reads through it.
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        // The length field is a uInt, so one piece must fit in it; longer runs are split by
        // Filled.
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        int rc = Z_OK;
        // A full chunk may mean that more output is waiting, so the loop goes on until one is left
        // partly empty. When finishing, it must also reach Z_STREAM_END, or the trailer would be
        // missing.
        do {
            unsigned char chunk[1 << 16];
            m_stream.next_out = chunk;
            m_stream.avail_out = sizeof chunk;
            rc = deflate(&m_stream, flush);
            // Z_BUF_ERROR is let through: it only says there was nothing to do, as after output
            // that exactly filled the previous chunk.
            if (rc == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            m_out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - m_stream.avail_out);
        } while (m_stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }

    z_stream m_stream{};
    std::string m_out;
};

void Filled(Deflater& deflater, char fill, std::uint64_t count)
{
    // One block of 1 MiB is reused: a count of 2.5 MiB is fed as 1, 1 and 0.5 MiB.
    const std::string block(std::size_t{1} << 20, fill);
    while (count > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(count, block.size());
        deflater.Add(std::string_view(block).substr(0, static_cast<std::size_t>(n)));
        count -= n;
    }
}

void PutBigEndian32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFFu));
}

void PngChunk(std::string& png, const char type[4], std::string_view data)
{
    // The length covers the data alone, whereas the checksum below covers the type and the data.
    PutBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + std::string(data);
    png += typed;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    PutBigEndian32(png, static_cast<std::uint32_t>(crc));
}

std::string Png(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colorType,
                const std::string& compressedRows)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBigEndian32(header, width);
    PutBigEndian32(header, height);
    // With the two sizes before and the three zero bytes after, the header comes to the 13 bytes
    // IHDR requires.
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colorType);
    header += std::string(3, '\0'); // deflate, adaptive filtering, no interlace
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", compressedRows);
    PngChunk(png, "IEND", "");
    return png;
}

} // namespace

std::string Repeat(std::string_view text, std::size_t count)
{
    std::string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

std::string GzipOf(std::string_view prefix, char fill, std::uint64_t count, std::string_view suffix)
{
    Deflater deflater(15 + 16);
    deflater.Add(prefix);
    Filled(deflater, fill, count);
    deflater.Add(suffix);
    return deflater.Finish();
}

std::string Base64(std::string_view bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four: 4 bytes need 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += kDigits[(v >> shift) & 63u];
    }
    // One or two bytes are left over, padded to a full group: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (i + 1 < bytes.size())
            v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out += kDigits[(v >> 18) & 63u];
        out += kDigits[(v >> 12) & 63u];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63u] : '=';
        out += '=';
    }
    return out;
}

std::string SolidPng(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::string row(1, '\0'); // filter type 0
    for (std::uint32_t x = 0; x < width; ++x)
        row += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    // Run-length matching only looks one byte back, while coloured pixels repeat every three
    // bytes, so the default strategy is used here.
    Deflater deflater(15, Z_DEFAULT_STRATEGY);
    for (std::uint32_t y = 0; y < height; ++y)
        deflater.Add(row);
    return Png(width, height, 8, 2, deflater.Finish());
}

std::string BlackPng(std::uint32_t width, std::uint32_t height)
{
    // Each row is a filter byte and ceil(width / 8) bytes of pixels, all zero.
    Deflater deflater(15);
    // A width of 9 takes 1 + 2 = 3 bytes a row. The sum is done in 64 bits, so large sizes do not
    // wrap.
    Filled(deflater, '\0', (1 + (std::uint64_t{width} + 7) / 8) * height);
    return Png(width, height, 1, 0, deflater.Finish());
}

std::string Utf16WithBom(std::string_view ascii, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        // The braces append both characters; a C string would end at the zero byte. 'A' becomes 00
        // 41 in big-endian order and 41 00 in little-endian. Widening with a zero byte is right
        // for ASCII only.
        if (bigEndian)
            out += {'\0', c};
        else
            out += {c, '\0'};
    }
    return out;
}

// Both arguments go in verbatim, without escaping. The xlink prefix is declared here because
// UseChain links with it.
std::string Svg(std::string_view attributes, std::string_view content)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
           std::string(attributes) + ">" + std::string(content) + "</svg>";
}

std::string Svg(std::string_view content) { return Svg(R"~(width="200" height="100")~", content); }

std::string UseChain(int hops)
{
    std::string defs = R"~(<defs><rect id="u0" x="90" y="40" width="20" height="20" fill="#0000ff"/>)~";
    // Each element points at the one before: with 2 hops the page uses u2, which leads to u1 and
    // then to the rectangle u0. With 0 hops it uses the rectangle directly.
    for (int i = 1; i <= hops; ++i)
        defs += "<use id=\"u" + std::to_string(i) + "\" xlink:href=\"#u" + std::to_string(i - 1) + "\"/>";
    return Svg(defs + "</defs><use xlink:href=\"#u" + std::to_string(hops) + "\"/>");
}

// The order 65536 x 1 needs 65536 values; at two characters each they take 128 KiB of text.
std::string PanicsWhileParsing()
{
    // A convolution kernel of a huge order with the matching count of values: building its
    // matrix fails an assertion inside the parser.
    return Svg(R"~(<filter id="f"><feConvolveMatrix order="65536 1" kernelMatrix=")~" + Repeat("1 ", 65536) +
               R"~("/></filter><rect x="50" y="25" width="100" height="50" filter="url(#f)"/>)~");
}

// feTile names no input, so it takes the result of the feFlood before it. The rectangle refers to
// the filter, which brings it into the drawing.
std::string PanicsWhileDrawing()
{
    // Tiling the output of a primitive with an empty region asks for a surface with no pixels,
    // which fails an assertion in the renderer.
    return Svg(R"~(<filter id="f"><feFlood width="0"/><feTile/></filter>)~"
               R"~(<rect x="50" y="25" width="100" height="50" filter="url(#f)"/>)~");
}

// The page is only 200 x 100, but one pattern tile spans 100000 x 100000 units: at one pixel a
// unit and four bytes a pixel, that is 40 GB.
std::string EndsItsWorkerWhileDrawing()
{
    return Svg(R"~(<pattern id="p" width="100000" height="100000" patternUnits="userSpaceOnUse">)~"
               R"~(<rect width="10" height="10"/></pattern><rect width="200" height="100" fill="url(#p)"/>)~");
}

} // namespace hostile
