// A draw that fails, forced through the test library's graphics controls (so this file is for
// the Linux module only; the rest of the host tests also run over the Windows DLL).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HostImage.h"
#include "platform/D2D1.h"
#include "platform/DebugOutput.h"
#include "platform/GraphicsControl.h"

namespace {

// Collects the debugger-output lines while attached.
class DebugLines
{
public:
    DebugLines() { SetDebugOutputListener(&DebugLines::Receive, this); }
    ~DebugLines() { SetDebugOutputListener(nullptr, nullptr); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;
    std::string All() const
    {
        std::string all;
        for (const std::u16string& line : m_lines)
            for (const char16_t c : line)
                all += c < 0x80 ? static_cast<char>(c) : '?';
        return all;
    }

private:
    static void Receive(void* context, LPCWSTR text) { static_cast<DebugLines*>(context)->m_lines.emplace_back(text); }
    std::vector<std::u16string> m_lines;
};

// A draw that fails would leave a page of background only, which a host takes for the picture:
// it gets no page, and the reason goes to the debugger output. The next decode draws again.
TEST_F(InitialisedModule, AFailedDrawGivesNoPageAndSaysWhy)
{
    const struct
    {
        const char* name;
        GraphicsDrawCall call;
        HRESULT result;
        const char* reason;
    } kCases[] = {
        {"background fill", GraphicsDrawCall::FillRectangle, E_FAIL, "the fill failed"},
        {"engine reports failure", GraphicsDrawCall::DrawSvgDocument, E_FAIL, "the engine could not draw"},
        {"worker lost mid-draw", GraphicsDrawCall::DrawSvgDocument, D2DERR_RECREATE_TARGET, "worker was lost"},
    };
    HostImage image(module, SvgWithRoot(R"(width="40" height="20")", R"(<rect width="40" height="20" fill="red"/>)"));
    ASSERT_EQ(IDP_OK, image.OpenResult());
    for (const auto& c : kCases) {
        std::string said;
        IDP_DecodeResult record{};
        std::int32_t status = -100;
        DecodedPage page;
        {
            const DebugLines lines;
            SetDrawCallResult(c.call, c.result);
            page = Decode(module, image.Handle(), DecodeRequest(0, 100, 100), &record, &status);
            ResetGraphicsControl();
            said = lines.All();
        }
        EXPECT_EQ(IDP_OK, status) << c.name;
        EXPECT_FALSE(page.produced) << c.name;
        EXPECT_EQ(reinterpret_cast<HGLOBAL>(kUntouched), record.bitmap) << c.name;
        EXPECT_EQ(kUntouched, record.trailing) << c.name;
        EXPECT_NE(std::string::npos, said.find("drawing failed")) << c.name << ": " << said;
        EXPECT_NE(std::string::npos, said.find(c.reason)) << c.name << ": " << said;

        const DecodedPage again = Decode(module, image.Handle(), DecodeRequest(0, 100, 100));
        ASSERT_TRUE(again.produced) << c.name;
        EXPECT_EQ(0x0000FFu, again.Pixel(20, 10)) << c.name;
    }
}

} // namespace
