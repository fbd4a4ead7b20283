// The path text functions the help logic uses. Suites named *StandIn pin what only the stand-in
// does; the others hold on Windows too (the Windows build runs them against the real calls).
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

#include "platform/PathText.h"
#include "platform/WideText.h"

namespace {

struct ExtensionCase
{
    const WCHAR* path;
    std::size_t extensionAt; // index into path
};

void ExpectExtensions(const ExtensionCase* begin, const ExtensionCase* end)
{
    for (const ExtensionCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(WideString(c->path).size());
        EXPECT_EQ(PathFindExtensionW(c->path), c->path + c->extensionAt);
    }
}

TEST(PathFindExtension, FindsTheLastDotOfTheLastElement)
{
    const ExtensionCase cases[] = {
        {TEXT("C:\\P\\plug.dll"), 9},
        {TEXT("C:\\a\\archive.tar.gz"), 16},
        {TEXT("C:\\plug.in\\glyphora"), 19}, // a dot in a folder is no extension: the end
        {TEXT("C:\\a.b\\name"), 11},
        {TEXT("plain"), 5},
        {TEXT("C:\\dir\\.hidden"), 7},
        {TEXT(""), 0},
    };
    ExpectExtensions(std::begin(cases), std::end(cases));
    EXPECT_EQ(PathFindExtensionW(nullptr), nullptr);
}

// Linux paths: '/' separates elements as '\\' does (Windows' PathFindExtensionW knows only '\\').
TEST(PathFindExtensionStandIn, SlashSeparatesElementsToo)
{
    const ExtensionCase cases[] = {
        {TEXT("/usr/lib/glyphora.so"), 17},
        {TEXT("/a/archive.tar.gz"), 14},
        {TEXT("/opt/plug.in/glyphora"), 21},
        {TEXT("/dir/.hidden"), 5},
    };
    ExpectExtensions(std::begin(cases), std::end(cases));
}

TEST(PathText, CopyReplacesTheExtension)
{
    WCHAR buffer[32] = TEXT("C:\\p\\plug.so");
    EXPECT_EQ(lstrcpyW(PathFindExtensionW(buffer), TEXT(".chm")), buffer + 9);
    EXPECT_EQ(WideString(buffer), TEXT("C:\\p\\plug.chm"));
    EXPECT_EQ(lstrlenW(buffer), 13);
}

} // namespace
