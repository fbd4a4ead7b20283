// The decode tests need Direct2D's SVG document model (ID2D1Factory6, Windows 10 1703 and later).
// Where it is missing (Wine 8) they cannot run: the program says so and exits with the skip code
// CTest is told about, so the run shows as skipped, never as passed.
#include <windows.h>

#include <d2d1_3.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

constexpr int kSkipped = 77;

bool DirectTwoDHasSvg()
{
    ID2D1Factory6* factory = nullptr;
    const HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory6), nullptr,
                                         reinterpret_cast<void**>(&factory));
    if (factory != nullptr)
        factory->Release();
    return SUCCEEDED(hr);
}

} // namespace

int main(int argc, char** argv)
{
    if (!DirectTwoDHasSvg()) {
        std::printf("SKIPPED: this Direct2D has no ID2D1Factory6 (SVG documents need Windows 10 1703 or "
                    "later; Wine 8 has none), so no page can be decoded here\n");
        return kSkipped;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
