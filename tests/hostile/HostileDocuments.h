// Builders for hostile inputs, made in memory when a test needs them: compressed streams that
// inflate to far more than they occupy, images whose headers claim absurd sizes, and the SVG
// documents that carry them. Nothing large is ever stored on disk.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace hostile {

// `text` repeated `count` times.
std::string Repeat(std::string_view text, std::size_t count);

// A gzip stream (deflate level 9) of prefix, then `count` copies of `fill`, then suffix. The
// repeated part is streamed through the compressor, so `count` may be far larger than memory.
std::string GzipOf(std::string_view prefix, char fill, std::uint64_t count, std::string_view suffix);
inline std::string GzipOf(std::string_view text) { return GzipOf(text, ' ', 0, ""); }

std::string Base64(std::string_view bytes);

// A PNG file of one solid 8-bit RGB colour.
std::string SolidPng(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// A valid 1-bit greyscale PNG of width x height black pixels; its compressed rows are small
// (about 50 kB at 20000 x 20000) however large the decoded image is.
std::string BlackPng(std::uint32_t width, std::uint32_t height);

// ASCII text as UTF-16 with a byte-order mark.
std::string Utf16WithBom(std::string_view ascii, bool bigEndian);

// A root element with the SVG and XLink namespaces, the given attributes and content.
std::string Svg(std::string_view attributes, std::string_view content);
// The same with width="200" height="100", the size most cases use.
std::string Svg(std::string_view content);

// A chain of `hops` <use> elements, each referring to the one before, ending at a small square.
std::string UseChain(int hops);

// Documents that made an earlier engine (librsvg 2.54) panic, which ended its process at once:
// while parsing, and while drawing. Kept as hostile input for any engine.
std::string PanicsWhileParsing();
std::string PanicsWhileDrawing();

// A document whose drawing needs more memory than a worker may have (a pattern tile of 10^10
// pixels), which ends the worker at once.
std::string EndsItsWorkerWhileDrawing();

} // namespace hostile
