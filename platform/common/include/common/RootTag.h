// The root element's start tag in XML text, found in one forward pass and read as written: for
// the engine, which reads the root's size before the parser sees the document, and for the hosts,
// which rewrite it. No entity of a DOCTYPE is expanded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct RootTagAttribute
{
    std::string_view name;
    std::string_view raw;           // the value as written, between its quotes
    std::size_t begin = 0, end = 0; // the name's first byte to one past the closing quote
};

struct RootTag
{
    std::size_t begin = 0; // its '<'
    std::string_view name;
    std::size_t nameEnd = 0; // one past the element's name
    std::vector<RootTagAttribute> attributes;
};

// Skips a byte-order mark and the prolog (XML declaration, processing instructions, comments, a
// DOCTYPE with its internal subset), then reads the first start tag. Empty when the text holds
// anything else before it, or the tag is not well formed within the text (a value holding '<',
// attributes not separated by white space, a value without quotes).
std::optional<RootTag> FindRootTag(std::string_view text);

// What a reference in an attribute value stands for (`ref` is what lies between '&' and ';'): one
// of the five predefined entities or a character reference to a character XML allows. Empty for
// anything else, entities of a DOCTYPE among them.
std::optional<char32_t> XmlReference(std::string_view ref);

} // namespace platform
