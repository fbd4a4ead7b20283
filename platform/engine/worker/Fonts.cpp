#include "worker/Fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glyphora_resvg.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/ThreadSafety.h"
#include "platform/UniqueFd.h"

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

void AddStyle(FcPattern* pattern, std::uint16_t weight, std::uint8_t style, std::uint8_t stretch)
{
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeight(weight));
    const int slant = style == 1 ? FC_SLANT_ITALIC : style == 2 ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN;
    FcPatternAddInteger(pattern, FC_SLANT, slant);
    FcPatternAddInteger(pattern, FC_WIDTH, FcWidth(stretch));
}

bool FaceOf(FcPattern* font, std::string& file, std::uint32_t& index)
{
    FcChar8* path = nullptr;
    int face = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch || path == nullptr)
        return false;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &face) != FcResultMatch)
        face = 0;
    file = reinterpret_cast<const char*>(path);
    index = static_cast<std::uint32_t>(face);
    return true;
}

// Whether the face has the character (when not 0), else every character of wanted.
bool Covers(FcPattern* font, const FcCharSet* wanted, FcChar32 character = 0)
{
    FcCharSet* has = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || has == nullptr)
        return false;
    return character != 0 ? FcCharSetHasChar(has, character) == FcTrue : FcCharSetIsSubset(wanted, has) == FcTrue;
}

bool IsColour(FcPattern* font)
{
    FcBool colour = FcFalse;
    return FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour == FcTrue;
}

// fontconfig's list of faces for a question (best first, after its substitutions), with the
// pattern it was sorted for.
struct Sorted
{
    Pattern pattern;
    FontSet fonts;
};

// The first face of the list that has the character (when not 0) or every character of wanted, a
// colour one first when colour is asked for (and no other when only colour will do). A face that
// lacks the characters is never the answer, whatever its rank: one chosen by its family alone
// would draw boxes.
bool FirstCovering(const Sorted& sorted, const FcCharSet* wanted, FcChar32 character, bool colour, std::string& file,
                   std::uint32_t& index, bool onlyColour = false)
{
    for (int pass = colour ? 0 : 1; pass < (onlyColour ? 1 : 2); ++pass) {
        for (int i = 0; sorted.fonts && i < sorted.fonts->nfont; ++i) {
            FcPattern* font = sorted.fonts->fonts[i];
            if ((pass == 0 && !IsColour(font)) || !Covers(font, wanted, character))
                continue;
            const Pattern rendered(FcFontRenderPrepare(nullptr, sorted.pattern.get(), font));
            if (rendered && FaceOf(rendered.get(), file, index))
                return true;
        }
    }
    return false;
}

Sorted Sort(Pattern pattern)
{
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    FontSet fonts(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    return {std::move(pattern), std::move(fonts)};
}

// Latin letters: what a face must have to stand for a family when no character is asked about.
CharSet LatinLetters()
{
    CharSet letters(FcCharSetCreate());
    for (FcChar32 c = 'A'; letters && c <= 'Z'; ++c) {
        FcCharSetAddChar(letters.get(), c);
        FcCharSetAddChar(letters.get(), c - 'A' + 'a');
    }
    return letters;
}

bool SameName(const char* a, const char* b)
{
    return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a), reinterpret_cast<const FcChar8*>(b)) == 0;
}

// The names CSS gives generic families, which fontconfig resolves like any family name (its own
// rules for them are the desktop's choice).
bool IsGenericName(const char* family)
{
    static const char* const kGeneric[] = {"serif",         "sans-serif",   "monospace", "cursive",
                                           "fantasy",       "system-ui",    "emoji",     "math",
                                           "ui-serif",      "ui-sans-serif", "ui-monospace", "ui-rounded"};
    for (const char* generic : kGeneric)
        if (SameName(family, generic))
            return true;
    return false;
}

// Whether fontconfig knows a family of that name (without regard to case).
bool Installed(const FcChar8* family)
{
    const Pattern pattern(FcPatternCreate());
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (!pattern || objects == nullptr) {
        if (objects != nullptr)
            FcObjectSetDestroy(objects);
        return false;
    }
    FcPatternAddString(pattern.get(), FC_FAMILY, family);
    const FontSet fonts(FcFontList(nullptr, pattern.get(), objects));
    FcObjectSetDestroy(objects);
    return fonts && fonts->nfont > 0;
}

// A family that is not installed stands for what fontconfig's rules put in its place with a
// strong or same binding (alias rules such as Helvetica to Nimbus Sans or Arial to Liberation
// Sans: metric-compatible faces), the first of them that is installed; never its weak defaults,
// which are the configuration's fallback and would hide the next family of the list.
bool Substitute(const char* family, std::uint16_t weight, std::uint8_t style, std::uint8_t stretch,
                std::string& file, std::uint32_t& index)
{
    const Pattern pattern(FcPatternCreate());
    if (!pattern)
        return false;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    AddStyle(pattern.get(), weight, style, stretch);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcPatternIter it;
    if (!FcPatternFindIter(pattern.get(), &it, FC_FAMILY))
        return false;
    const int count = FcPatternIterValueCount(pattern.get(), &it);
    for (int i = 0; i < count; ++i) {
        FcValue value;
        FcValueBinding binding = FcValueBindingWeak;
        if (FcPatternIterGetValue(pattern.get(), &it, i, &value, &binding) != FcResultMatch)
            break;
        if (binding == FcValueBindingWeak)
            break; // the strong ones lead: the rest is the configuration's fallback
        if (value.type != FcTypeString || !Installed(value.u.s))
            continue;
        const Pattern substitute(FcPatternCreate());
        if (!substitute)
            return false;
        FcPatternAddString(substitute.get(), FC_FAMILY, value.u.s);
        AddStyle(substitute.get(), weight, style, stretch);
        FcDefaultSubstitute(substitute.get());
        FcResult result = FcResultNoMatch;
        const Pattern match(FcFontMatch(nullptr, substitute.get(), &result));
        FcChar8* got = nullptr;
        if (match && FcPatternGetString(match.get(), FC_FAMILY, 0, &got) == FcResultMatch && got != nullptr &&
            FcStrCmpIgnoreCase(got, value.u.s) == 0)
            return FaceOf(match.get(), file, index);
    }
    return false;
}

// The lists asked for in this process, by family and style: a document's text asks about each
// character its faces lack, mostly for the same few families, and sorting every installed face
// for each character would cost far more than the look-up. Kept to a bounded number.
const Sorted* SortedFor(const char* family, std::uint16_t weight, std::uint8_t style, std::uint8_t stretch)
{
    using Key = std::tuple<std::string, std::uint16_t, std::uint8_t, std::uint8_t>;
    static std::map<Key, Sorted> lists; // guarded by Fallback's lock
    Key key{family != nullptr ? family : "", weight, style, stretch};
    if (const auto found = lists.find(key); found != lists.end())
        return &found->second;
    Pattern pattern(FcPatternCreate());
    if (!pattern)
        return nullptr;
    if (family != nullptr)
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    AddStyle(pattern.get(), weight, style, stretch);
    Sorted sorted = Sort(std::move(pattern));
    if (!sorted.fonts)
        return nullptr;
    constexpr std::size_t kMostLists = 64;
    if (lists.size() >= kMostLists)
        lists.clear();
    return &lists.emplace(std::move(key), std::move(sorted)).first->second;
}

// Emoji presentation sequences are drawn in colour where a colour face has them; for a sequence
// the text asks to be a picture (the emoji variation selector, a keycap), only a colour face will do.
constexpr std::uint32_t kPreferColour = 1;
constexpr std::uint32_t kOnlyColour = 2;

// Asked by the engine while it lays out text, in the worker: fontconfig answers from what it
// loaded in the parent, without opening anything.
std::size_t Fallback(const char* family, std::uint32_t codepoint, std::uint16_t weight, std::uint8_t style,
                     std::uint8_t stretch, std::uint32_t flags, char* out, std::size_t capacity,
                     std::uint32_t* index) noexcept
{
    try {
        static Mutex serial; // fontconfig's matching is not documented as thread-safe
        const MutexLock lock(serial);
        std::string file;
        std::uint32_t face = 0;
        bool found = false;
        if (codepoint == 0 && family != nullptr && !IsGenericName(family)) {
            found = Substitute(family, weight, style, stretch, file, face);
        } else {
            // A character: a face that has it. A generic family: a face with Latin letters, or for
            // emoji any face of the family's, colour first.
            const bool emoji = codepoint == 0 && family != nullptr && SameName(family, "emoji");
            const CharSet wanted(codepoint != 0 || emoji ? FcCharSetCreate() : LatinLetters().release());
            if (!wanted)
                return 0;
            const Sorted* sorted = SortedFor(family, weight, style, stretch);
            found = sorted != nullptr && FirstCovering(*sorted, wanted.get(), codepoint,
                                                       emoji || (flags & kPreferColour) != 0, file, face,
                                                       (flags & kOnlyColour) != 0);
        }
        if (!found || file.size() + 1 > capacity)
            return 0;
        std::memcpy(out, file.c_str(), file.size() + 1);
        *index = face;
        return file.size();
    } catch (...) {
        return 0;
    }
}

// Family names as fontconfig compares them: without regard to ASCII case or to blanks.
// The next character of a family name as compared, from at on: blanks passed over; 0 at its end.
unsigned FoldedAt(const FcChar8*& at)
{
    while (*at == ' ')
        ++at;
    const unsigned c = *at;
    if (c != 0)
        ++at;
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

struct FamilyHash
{
    std::size_t operator()(const FcChar8* name) const noexcept
    {
        std::size_t hash = 14695981039346656037ull;
        for (unsigned c = FoldedAt(name); c != 0; c = FoldedAt(name))
            hash = (hash ^ c) * 1099511628211ull;
        return hash;
    }
};

struct FamilyEqual
{
    bool operator()(const FcChar8* a, const FcChar8* b) const noexcept
    {
        for (;;) {
            const unsigned ca = FoldedAt(a);
            if (ca != FoldedAt(b))
                return false;
            if (ca == 0)
                return true;
        }
    }
};

// The faces of the families the generics' questions name, by those names (the questions' own
// strings, which live as long as the questions do).
using FamilyIndex = std::unordered_map<const FcChar8*, std::vector<FcPattern*>, FamilyHash, FamilyEqual>;

// A generic family's question to fontconfig, after its substitutions.
Pattern Question(const char* family)
{
    Pattern question(FcNameParse(reinterpret_cast<const FcChar8*>(family)));
    if (question) {
        FcConfigSubstitute(nullptr, question.get(), FcMatchPattern);
        FcDefaultSubstitute(question.get());
    }
    return question;
}

void AskAbout(const Pattern& question, FamilyIndex& index)
{
    FcChar8* name = nullptr;
    for (int i = 0; question && FcPatternGetString(question.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (name != nullptr)
            index.try_emplace(name);
}

void IndexFamilies(FcPattern* font, FamilyIndex& index)
{
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (name != nullptr)
            if (const auto found = index.find(name); found != index.end())
                found->second.push_back(font);
}

// fontconfig's best face for the question, matched among the faces of the families the question
// names (after its substitutions) rather than every installed face: the family outranks all that
// a generic's question asks besides, so a face of none of its families never wins where one of
// them is installed. Null when none is.
Pattern BestOfFamilies(FcPattern* question, const FamilyIndex& families)
{
    struct SetDeleter
    {
        void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
    };
    std::unique_ptr<FcFontSet, SetDeleter> candidates(FcFontSetCreate());
    if (!candidates)
        return nullptr;
    std::set<FcPattern*> taken;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(question, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        const auto found = name != nullptr ? families.find(name) : families.end();
        if (found == families.end())
            continue;
        for (FcPattern* font : found->second) {
            if (!taken.insert(font).second)
                continue;
            FcPatternReference(font);
            if (FcFontSetAdd(candidates.get(), font) == FcFalse) {
                FcPatternDestroy(font);
                return nullptr;
            }
        }
    }
    if (candidates->nfont == 0)
        return nullptr;
    FcFontSet* sets[] = {candidates.get()};
    FcResult result = FcResultNoMatch;
    return Pattern(FcFontSetMatch(nullptr, sets, 1, question, &result));
}

// The first face of fontconfig's list for the generic family that has Latin letters and that the
// engine takes (it refuses a face whose letters are pictures); the face's file and index, no file when none.
std::string SetGeneric(std::uint32_t which, const char* family, const Pattern& question,
                       const FamilyIndex& families, std::uint32_t& chosenIndex)
{
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family)));
    const CharSet letters = LatinLetters();
    if (!pattern || !letters)
        return {};
    // The best face is the first of the sorted list, and most often the answer: had without
    // sorting every installed face, which costs several milliseconds a family where many are.
    if (question) {
        Pattern best = BestOfFamilies(question.get(), families);
        if (!best) {
            FcResult result = FcResultNoMatch;
            best.reset(FcFontMatch(nullptr, question.get(), &result));
        }
        std::string file;
        std::uint32_t index = 0;
        if (best && Covers(best.get(), letters.get()) && FaceOf(best.get(), file, index) &&
            glyphora_fonts_set_generic(which, file.c_str(), index & 0xffff) == 1) {
            chosenIndex = index & 0xffff;
            return file;
        }
    }
    const Sorted sorted = Sort(std::move(pattern));
    for (int i = 0; sorted.fonts && i < sorted.fonts->nfont; ++i) {
        std::string file;
        std::uint32_t index = 0;
        if (Covers(sorted.fonts->fonts[i], letters.get()) && FaceOf(sorted.fonts->fonts[i], file, index) &&
            glyphora_fonts_set_generic(which, file.c_str(), index & 0xffff) == 1) {
            chosenIndex = index & 0xffff;
            return file;
        }
    }
    return {};
}

// The configuration's weight (which may be a variable face's range) on the OpenType scale.
std::uint16_t OpenTypeWeight(FcPattern* font)
{
    FcValue value;
    if (FcPatternGet(font, FC_WEIGHT, 0, &value) != FcResultMatch)
        return 400;
    double weight = 400;
    if (value.type == FcTypeInteger) {
        weight = FcWeightToOpenTypeDouble(value.u.i);
    } else if (value.type == FcTypeDouble) {
        weight = FcWeightToOpenTypeDouble(value.u.d);
    } else if (value.type == FcTypeRange) {
        // A variable face: its default instance, regular where the range has it.
        double lowest = 0;
        double highest = 0;
        if (FcRangeGetDouble(value.u.r, &lowest, &highest) == FcTrue)
            weight = std::clamp(400.0, FcWeightToOpenTypeDouble(lowest), FcWeightToOpenTypeDouble(highest));
    }
    return static_cast<std::uint16_t>(std::clamp(weight, 1.0, 1000.0));
}

// The configuration's width (percent) as a CSS font-stretch keyword, 1 to 9.
std::uint8_t Stretch(FcPattern* font)
{
    FcValue value;
    double width = FC_WIDTH_NORMAL;
    if (FcPatternGet(font, FC_WIDTH, 0, &value) == FcResultMatch) {
        if (value.type == FcTypeInteger)
            width = value.u.i;
        else if (value.type == FcTypeDouble)
            width = value.u.d;
    }
    constexpr double kWidths[] = {50, 62.5, 75, 87.5, 100, 112.5, 125, 150, 200};
    std::uint8_t nearest = 5;
    for (std::uint8_t i = 0; i < 9; ++i)
        if (std::abs(kWidths[i] - width) < std::abs(kWidths[nearest - 1] - width))
            nearest = static_cast<std::uint8_t>(i + 1);
    return nearest;
}

std::uint8_t Style(FcPattern* font)
{
    int slant = FC_SLANT_ROMAN;
    if (FcPatternGetInteger(font, FC_SLANT, 0, &slant) != FcResultMatch)
        return 0;
    return slant >= FC_SLANT_OBLIQUE ? 2 : slant >= FC_SLANT_ITALIC ? 1 : 0;
}

// The face's family names, each ended by a NUL and the list by an empty one; an English one
// first, as the engine names a face by its first.
void Families(FcPattern* font, std::string& list)
{
    list.clear();
    const char* english = nullptr;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        if (name == nullptr || *name == 0)
            continue;
        FcChar8* language = nullptr;
        if (english == nullptr && FcPatternGetString(font, FC_FAMILYLANG, i, &language) == FcResultMatch &&
            language != nullptr && language[0] == 'e' && language[1] == 'n') {
            english = reinterpret_cast<const char*>(name);
            continue;
        }
        list.append(reinterpret_cast<const char*>(name)).push_back('\0');
    }
    if (english != nullptr)
        list.insert(0, english, std::strlen(english) + 1);
    list.push_back('\0');
}

// The files the configuration lists, by the number the engine knows each by, and the real root,
// kept open so that the parent can open them after its own root is hidden; taken before the mount
// namespace is entered (KeepMachineRoot), so that nothing the sandbox mounts covers one.
struct FontFiles
{
    std::vector<std::string> paths;
    UniqueFd root;
};

FontFiles& Files()
{
    static FontFiles files;
    return files;
}

} // namespace

void KeepMachineRoot() { Files().root.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// A read-only descriptor of the numbered file and its size, opened in the real root whatever the
// process's own root is now (a link in a font folder is resolved there too); -1 when it cannot be.
int OpenFontFile(std::uint32_t number, std::uint64_t& size)
{
    const FontFiles& files = Files();
    if (number >= files.paths.size() || !files.root.Valid())
        return -1;
    const std::string& path = files.paths[number];
    const std::size_t relative = path.find_first_not_of('/');
    if (relative == std::string::npos)
        return -1;
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    UniqueFd fd(static_cast<int>(syscall(SYS_openat2, files.root.Get(), path.c_str() + relative, &how, sizeof how)));
    struct stat status{};
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return -1;
    size = static_cast<std::uint64_t>(status.st_size);
    return fd.Release();
}

namespace {

// How a worker has its files, once it may open none; the parent opens them itself.
std::atomic<FontAsker> g_asker{nullptr};

// Asked by the engine the first time text needs a file.
int Opener(std::uint32_t file, std::uint64_t* size) noexcept
{
    try {
        const FontAsker asker = g_asker.load();
        return asker != nullptr ? asker(file, *size) : OpenFontFile(file, *size);
    } catch (...) {
        return -1;
    }
}

bool g_noFonts = false;

FontSummary Load()
{
    glyphora_engine_init();
    FontSummary summary;
    if (g_noFonts) {
        glyphora_fonts_freeze();
        return summary;
    }
    if (FcInit() == FcFalse)
        return summary;
    // The configuration is read once here; a worker must never look at the folders again.
    FcConfigSetRescanInterval(nullptr, 0);
    FontFiles& files = Files();
    if (!files.root.Valid())
        KeepMachineRoot();
    // What the configuration's cache says of each face: enough to choose faces by, without
    // opening a file.
    // The configuration's own sets, not a copy of them: the faces as its cache holds them.
    std::vector<FcPattern*> faces;
    for (const FcSetName set : {FcSetSystem, FcSetApplication}) {
        const FcFontSet* fonts = FcConfigGetFonts(nullptr, set);
        for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i)
            faces.push_back(fonts->fonts[i]);
    }
    // Files by their names, the configuration's own strings; a file's faces mostly come together.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    std::string families;
    // The generics' questions first, so that only the faces of their families are kept aside.
    const char* const kGenerics[] = {"serif", "sans-serif", "cursive", "fantasy", "monospace"};
    std::vector<Pattern> questions;
    FamilyIndex byFamily;
    for (const char* generic : kGenerics) {
        questions.push_back(Question(generic));
        AskAbout(questions.back(), byFamily);
    }
    for (FcPattern* font : faces) {
        IndexFamilies(font, byFamily);
        FcChar8* file = nullptr;
        int face = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
            continue;
        if (FcPatternGetInteger(font, FC_INDEX, 0, &face) != FcResultMatch)
            face = 0;
        // A variable face's named instances (the index's upper bits) are the face itself.
        if (face < 0 || face > 0xffff)
            continue;
        const char* path = reinterpret_cast<const char*>(file);
        const auto index = static_cast<std::uint32_t>(face);
        const auto [found, added] = numbers.emplace(path, static_cast<std::uint32_t>(files.paths.size()));
        FcChar8* postScript = nullptr;
        if (FcPatternGetString(font, FC_POSTSCRIPT_NAME, 0, &postScript) != FcResultMatch)
            postScript = nullptr;
        int spacing = FC_PROPORTIONAL;
        if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch)
            spacing = FC_PROPORTIONAL;
        Families(font, families);
        if (glyphora_fonts_add_face(path, found->second, index, families.c_str(),
                                    postScript != nullptr ? reinterpret_cast<const char*>(postScript) : "",
                                    OpenTypeWeight(font), Style(font), Stretch(font), spacing >= FC_MONO ? 1 : 0) != 1) {
            if (added)
                numbers.erase(found);
            continue;
        }
        if (added)
            files.paths.emplace_back(path);
        ++summary.faces;
    }
    summary.files = files.paths.size();
    glyphora_fonts_set_opener(&Opener);
    // 0 serif, 1 sans-serif, 2 cursive, 3 fantasy, 4 monospace, as the engine numbers them.
    std::uint32_t index = 0;
    for (std::uint32_t which = 0; which < std::size(kGenerics); ++which) {
        const std::string file = SetGeneric(which, kGenerics[which], questions[which], byFamily, index);
        // Text that names no family is drawn in the serif face, as browsers draw it.
        if (which == 0 && !file.empty())
            glyphora_fonts_set_generic(5, file.c_str(), index);
    }
    glyphora_fonts_set_fallback(&Fallback);
    glyphora_fonts_freeze();
    return summary;
}

} // namespace

FontSummary SetUpFonts()
{
    static const FontSummary summary = Load();
    return summary;
}

void AskForFontsWith(FontAsker asker) { g_asker.store(asker); }

void UseNoFonts() { g_noFonts = true; }

} // namespace platform::svg
