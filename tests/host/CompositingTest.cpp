// A page is the picture drawn as an image of its own, then laid over the background colour, as a
// browser shows an SVG image: what reads the backdrop inside the picture sees transparency.
#include <gtest/gtest.h>

#include <string>

#include "HostImage.h"

namespace {

using Compositing = InitialisedModule;

TEST_F(Compositing, BlendModesSeeTransparencyNotTheBackground)
{
    // Difference of white with a transparent backdrop is white; with the white background it
    // would be black. Multiply of red with transparency is red; with white too, so the pair
    // also shows the layer is composited at all.
    struct Row
    {
        const char* blend;
        const char* fill;
        unsigned expected; // blue, green, red
    };
    for (const Row& row : {Row{"difference", "#ffffff", 0xFFFFFF}, Row{"multiply", "#ff0000", 0x0000FF},
                           Row{"screen", "#00ff00", 0x00FF00}}) {
        SCOPED_TRACE(row.blend);
        HostImage image(module, SvgWithRoot(R"(width="20" height="10")",
                                            std::string("<rect width=\"10\" height=\"10\" fill=\"") + row.fill +
                                                "\" style=\"mix-blend-mode:" + row.blend + "\"/>"));
        ASSERT_EQ(IDP_OK, image.OpenResult());
        const DecodedPage page = Decode(module, image.Handle(), DecodeRequest(0, 20, 10));
        ASSERT_TRUE(page.produced);
        EXPECT_EQ(row.expected, page.Pixel(2, 5));
        EXPECT_EQ(0xFFFFFFu, page.Pixel(15, 5)) << "the background";
    }
}

} // namespace
