#include "worker/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <glyphora_resvg.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "platform/ThreadSafety.h"

namespace platform::svg {
namespace {

struct PatternDeleter
{
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

struct FontSetDeleter
{
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

struct CharSetDeleter
{
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using CharSet = std::unique_ptr<FcCharSet, CharSetDeleter>;

// CSS weights to fontconfig's scale; fontconfig has its own mapping for exactly this.
int FcWeight(std::uint16_t cssWeight) { return FcWeightFromOpenType(static_cast<int>(cssWeight)); }

int FcWidth(std::uint8_t stretch)
{
    // CSS font-stretch keywords 1 to 9 as fontconfig widths (percentages).
    constexpr int kWidths[] = {FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
                               FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
                               FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};
    return stretch >= 1 && stretch <= 9 ? kWidths[stretch - 1] : FC_WIDTH_NORMAL;
}

// The file and face fontconfig would use for the pattern, after its own substitutions.
bool Match(FcPattern* pattern, std::string& file, std::uint32_t& index)
{
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, pattern, &result));
    if (!match)
        return false;
    FcChar8* path = nullptr;
    int face = 0;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || path == nullptr)
        return false;
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &face) != FcResultMatch)
        face = 0;
    file = reinterpret_cast<const char*>(path);
    index = static_cast<std::uint32_t>(face);
    return true;
}

// Asked by the engine while it lays out text, in the worker: fontconfig answers from what it
// loaded in the parent, without opening anything.
std::size_t Fallback(const char* family, std::uint32_t codepoint, std::uint16_t weight, std::uint8_t style,
                     std::uint8_t stretch, char* out, std::size_t capacity, std::uint32_t* index) noexcept
{
    try {
        static Mutex serial; // fontconfig's matching is not documented as thread-safe
        const MutexLock lock(serial);
        const Pattern pattern(FcPatternCreate());
        if (!pattern)
            return 0;
        if (family != nullptr)
            FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeight(weight));
        FcPatternAddInteger(pattern.get(), FC_SLANT,
                            style == 1 ? FC_SLANT_ITALIC : style == 2 ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN);
        FcPatternAddInteger(pattern.get(), FC_WIDTH, FcWidth(stretch));
        if (codepoint != 0) {
            const CharSet wanted(FcCharSetCreate());
            if (!wanted || !FcCharSetAddChar(wanted.get(), codepoint))
                return 0;
            FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
        }
        std::string file;
        std::uint32_t face = 0;
        if (!Match(pattern.get(), file, face) || file.size() + 1 > capacity)
            return 0;
        std::memcpy(out, file.c_str(), file.size() + 1);
        *index = face;
        return file.size();
    } catch (...) {
        return 0;
    }
}

void SetGeneric(std::uint32_t which, const char* family)
{
    const Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family)));
    std::string file;
    std::uint32_t index = 0;
    if (pattern && Match(pattern.get(), file, index))
        glyphora_fonts_set_generic(which, file.c_str(), index & 0xffff);
}

FontSummary Load()
{
    glyphora_engine_init();
    FontSummary summary;
    if (FcInit() == FcFalse)
        return summary;
    // The configuration is read once here; a worker must never look at the folders again.
    FcConfigSetRescanInterval(nullptr, 0);
    const Pattern all(FcPatternCreate());
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    const FontSet fonts(all && objects != nullptr ? FcFontList(nullptr, all.get(), objects) : nullptr);
    if (objects != nullptr)
        FcObjectSetDestroy(objects);
    std::set<std::string> files;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
            files.emplace(reinterpret_cast<const char*>(path));
    }
    for (const std::string& file : files) {
        if (glyphora_fonts_add_file(file.c_str()) >= 0)
            ++summary.files;
    }
    summary.mappedBytes = glyphora_fonts_mapped_bytes();
    SetGeneric(0, "serif");
    SetGeneric(1, "sans-serif");
    SetGeneric(2, "cursive");
    SetGeneric(3, "fantasy");
    SetGeneric(4, "monospace");
    // Text that names no family is drawn in the serif face, as browsers draw it.
    SetGeneric(5, "serif");
    glyphora_fonts_set_fallback(&Fallback);
    glyphora_fonts_freeze();
    summary.descriptors.resize(glyphora_fonts_descriptors(nullptr, 0));
    summary.descriptors.resize(glyphora_fonts_descriptors(summary.descriptors.data(), summary.descriptors.size()));
    return summary;
}

} // namespace

FontSummary SetUpFonts()
{
    static const FontSummary summary = Load();
    return summary;
}

} // namespace platform::svg
