// Whether a document certainly draws no text, told from its bytes without parsing them: its
// first worker may then be one that never learnt the fonts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform::svg {

// True only when no reading of the bytes can make text: no "text" anywhere (no text element,
// whatever its prefix, nor one inside a percent-encoded picture), no embedded picture at all
// ("data:"), no entity declaration (whose value could spell a text element out in character
// references), not compressed, and no NUL byte (UTF-16, whose letters are not these bytes).
// Anything else may draw text.
bool DrawsNoText(const std::uint8_t* bytes, std::size_t size);

} // namespace platform::svg
