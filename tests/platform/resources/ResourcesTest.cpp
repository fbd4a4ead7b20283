// The loader stand-in over the module's compiled resources: strings, icons, the file name, and the
// code-set conversions that string loading and narrow file names rely on.
#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <string>

#include "platform/LastError.h"
#include "platform/Module.h"
#include "platform/Resources.h"
#include "platform/TextConversion.h"
#include "res/resource.h"

// These two symbols bound one block of resource bytes. The fixture attaches that block as a module
// once for the whole suite, its tests look up strings, icons, a dialog template and the file name
// through the one shared handle, and the handle is detached after the last of them. The conversion
// test at the end uses no module: it depends only on the locale its thread has during a single
// call.
extern "C" const BYTE glyphora_resources_begin[];
extern "C" const BYTE glyphora_resources_end[];

namespace {

class ModuleResources : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_module = LdrAttachModule(reinterpret_cast<const void*>(&SetUpTestSuite), glyphora_resources_begin,
                                   static_cast<SIZE_T>(glyphora_resources_end - glyphora_resources_begin));
    }
    static void TearDownTestSuite() { LdrDetachModule(s_module); }
    // Static because the suite's set-up runs before a fixture object exists.
    static HINSTANCE s_module;
};
HINSTANCE ModuleResources::s_module = nullptr;

TEST_F(ModuleResources, StringsLoadWideAndNarrowAndTruncate)
{
    ASSERT_NE(nullptr, s_module);
    WCHAR wide[64];
    EXPECT_EQ(24, LoadStringW(s_module, IDS_PLUGIN_DESCRIPTION, wide, 64));
    EXPECT_EQ(std::u16string(u"SVG Image Decode Library"), std::u16string(wide));
    char narrow[40];
    EXPECT_EQ(24, LoadStringA(s_module, IDS_FORMAT_DESCRIPTION, narrow, 40));
    EXPECT_STREQ("Scalable Vector Graphics", narrow);
    char small[8];
    // Eight chars hold seven characters and the terminator, so "Scalable" loses its last letter;
    // the result counts what was copied, not the full 24.
    EXPECT_EQ(7, LoadStringA(s_module, IDS_FORMAT_DESCRIPTION, small, 8));
    EXPECT_STREQ("Scalabl", small);
    EXPECT_EQ(0, LoadStringA(s_module, 77, narrow, 40)) << "no such string";
    EXPECT_EQ(0, LoadStringA(nullptr, IDS_PLUGIN_DESCRIPTION, narrow, 40)) << "no such module";
}

TEST_F(ModuleResources, IconsLoadAtTheStandardSizeAndReleaseOnce)
{
    for (WORD id : {WORD{IDI_PLUGIN}, WORD{IDI_SWATCH_PRESSED}, WORD{IDI_SWATCH_RAISED}}) {
        auto* icon = static_cast<HICON>(LoadImageW(s_module, MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        ASSERT_NE(nullptr, icon) << "icon " << id;
        EXPECT_TRUE(DestroyIcon(icon));
        // Passes the released handle again on purpose: the second call has to report failure.
        EXPECT_FALSE(DestroyIcon(icon)) << "a released icon is no icon";
    }
    EXPECT_EQ(nullptr, LoadImageW(s_module, MAKEINTRESOURCEW(999), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

TEST_F(ModuleResources, TemplateAndVersionBlockArePresent)
{
    for (auto [name, type] : {std::pair{MAKEINTRESOURCEW(IDD_ABOUT), RT_DIALOG},
                              std::pair{MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION}}) {
        HRSRC resource = FindResourceW(s_module, name, type);
        ASSERT_NE(nullptr, resource);
        EXPECT_GT(SizeofResource(s_module, resource), 32u);
        EXPECT_NE(nullptr, LockResource(LoadResource(s_module, resource)));
    }
}

TEST_F(ModuleResources, FileNameIsTheFullPathAndTruncatesWithAnError)
{
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(s_module, path, 4096);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(u'/', path[0]) << "a full path";
    WCHAR shortBuffer[4];
    // On truncation the result is the buffer size, 4, although only three characters fit before
    // the terminator.
    EXPECT_EQ(4u, GetModuleFileNameW(s_module, shortBuffer, 4));
    EXPECT_EQ(0, shortBuffer[3]);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

struct ConversionCase
{
    const char* name;
    const char* localeName; // the calling thread's locale
    const char* input;
    std::u16string expected;
};

TEST(TextConversion, ThreadCodeSetDecidesTheConversion)
{
    // The literal is split after \xFF because b is a hex digit and would otherwise join the
    // escape. U+1F600 becomes the surrogate pair D83D DE00, so its four input bytes give two units
    // and a count of 3.
    const ConversionCase kCases[] = {
        {"AsciiInUtf8", "C.UTF-8", "plain.svg", u"plain.svg"},
        {"MultiByteInUtf8", "C.UTF-8", "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"InvalidBytesReplaced", "C.UTF-8", "a\xFF" "b", u"a\uFFFD" "b"},
        {"SupplementaryPlane", "C.UTF-8", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"HighBytesInAscii", "C", "a\xE9", u"a\uFFFD"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        locale_t loc = newlocale(LC_CTYPE_MASK, c.localeName, static_cast<locale_t>(nullptr));
        ASSERT_NE(static_cast<locale_t>(nullptr), loc);
        // Switches this thread only. The old locale goes back before the new one is freed, since a
        // locale in use must not be freed, and before the assertion below, which could return
        // early.
        const locale_t previous = uselocale(loc);
        WCHAR out[32];
        // A length of -1 means the input ends at its null, which is converted and counted too.
        const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, c.input, -1, out, 32);
        uselocale(previous);
        freelocale(loc);
        ASSERT_GT(n, 0);
        EXPECT_EQ(c.expected.size() + 1, static_cast<std::size_t>(n)) << "count includes the terminator";
        EXPECT_EQ(c.expected, std::u16string(out));
    }
}

} // namespace
