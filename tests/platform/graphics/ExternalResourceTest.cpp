// A document never reaches outside its own bytes: files it names exist and are not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "GraphicsSupport.h"

namespace {

using namespace graphics_test;

// A 2 x 2 red 24-bit BMP, a format the engine's image loader reads.
const std::string kRedBmp = std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0", 14) +
                            std::string("\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0", 24) +
                            std::string(16, '\0') + std::string("\0\0\xFF\0\0\xFF\0\0\0\0\xFF\0\0\xFF\0\0", 16);
// This must stay the same picture as kRedBmp. The control test draws this text and the file tests
// write those bytes, so if the two differ, the control proves nothing about the files.
const char kRedBmpBase64[] = "Qk1GAAAAAAAAADYAAAAoAAAAAgAAAAIAAAABABgAAAAAABAAAAAAAAAAAAAAAAAAAAAAAAAAAAD/AAD/AAAAAP8AAP8AAA==";

const std::string kRedRectFragment = "<rect xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\" fill=\"red\"/>";

// Each test gets a new context and a folder of its own with three real files in it, so a picture
// without red can't be explained by a missing file.
class ExternalResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use context
        // without checking it.
        ASSERT_TRUE(context);
        std::random_device random;
        // The random suffix keeps test processes that run at the same time out of each other's
        // folder.
        folder = std::filesystem::temp_directory_path() / ("glyphora-graphics-" + std::to_string(random()));
        std::filesystem::create_directories(folder);
        Write("red.bmp", kRedBmp);
        Write("fragment.xml", kRedRectFragment);
        Write("other.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + kRedRectFragment + "</svg>");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void Write(const std::string& name, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // any document is drawn. Inserting a std::string writes its full length, zero bytes
        // included.
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    std::string Url(const std::string& name) const { return "file://" + (folder / name).string(); }

    // Pixels after drawing the document over blue; empty when it did not load.
    std::vector<std::uint32_t> Draw(const std::string& svg)
    {
        const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), svg, {8, 8});
        // AnyRed finds nothing in an empty result, so a refused document counts as one that did
        // not read the file.
        if (!document)
            return {};
        const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 8, 8);
        // Blue holds no red, so red pixels can only come from the document. Clear also leaves the
        // bitmap set as the context's target, which the drawing below depends on.
        Clear(context.Get(), target.Get(), 0x0000FF);
        context->BeginDraw();
        context->SetTransform(D2D1::IdentityMatrix());
        context->DrawSvgDocument(document.Get());
        context->EndDraw(nullptr, nullptr);
        return ReadPixels(context.Get(), target.Get());
    }

    static bool AnyRed(const std::vector<std::uint32_t>& pixels)
    {
        // Only full opaque red counts. ImageOf stretches the one-coloured picture over the whole
        // target, so a drawn picture gives such pixels.
        for (const std::uint32_t p : pixels)
            if (p == 0xFFFF0000)
                return true;
        return false;
    }

    ComPtr<ID2D1DeviceContext5> context = MakeDeviceContext();
    std::filesystem::path folder;
};

// The svg element is left open here. Each user appends its content and the closing tag.
const char kHead[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                     "xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"8\" height=\"8\">";

// The href goes in unescaped, so it must not hold quotes, ampersands or angle brackets.
std::string ImageOf(const std::string& href)
{
    return std::string(kHead) + "<image xlink:href=\"" + href +
           "\" width=\"8\" height=\"8\" preserveAspectRatio=\"none\"/></svg>";
}

TEST_F(ExternalResources, ImagesFromDataUrlsAreDrawn)
{
    // The control: the same picture inline is drawn, so a missing picture below means not loaded.
    EXPECT_TRUE(AnyRed(Draw(ImageOf(std::string("data:image/bmp;base64,") + kRedBmpBase64))));
}

TEST_F(ExternalResources, ImageFilesAreNotRead)
{
    // The three spellings are a file URL, a bare relative name and an absolute path without a
    // scheme.
    for (const std::string& href : {Url("red.bmp"), std::string("red.bmp"), (folder / "red.bmp").string()})
        EXPECT_FALSE(AnyRed(Draw(ImageOf(href)))) << href;
}

TEST_F(ExternalResources, IncludedAndReferencedFilesAreNotRead)
{
    // With parse="xml" an XInclude processor would put the red rectangle itself into the tree.
    const std::string include = std::string(kHead) + "<xi:include href=\"" + Url("fragment.xml") + "\" parse=\"xml\"/></svg>";
    EXPECT_FALSE(AnyRed(Draw(include)));
    const std::string use = std::string(kHead) + "<use xlink:href=\"" + Url("other.svg") + "#r\"/></svg>";
    EXPECT_FALSE(AnyRed(Draw(use)));
    // An external entity is either refused with the document or left out of it.
    const std::string entity = "<!DOCTYPE svg [<!ENTITY ext SYSTEM \"" + Url("fragment.xml") + "\">]>" +
                               std::string(kHead) + "&ext;</svg>";
    EXPECT_FALSE(AnyRed(Draw(entity)));
}

} // namespace
