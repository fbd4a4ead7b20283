// The process-wide factory, its failure flag and its debug line.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DIBTestSupport.h"
#include "dib/CDIBFactory.h"

namespace {

class Factory : public testing::Test
{
protected:
    // This runs after each test, so the next one starts with no factory installed; the first
    // expectation of the test below depends on that.
    void TearDown() override { ReleaseDIBFactory(); }
};

TEST_F(Factory, EnsureInstallsOnceAndKeepsTheFirst)
{
    EXPECT_FALSE(GetDIBFactory());
    EXPECT_EQ(EnsureDIBFactory(), 1);
    const std::shared_ptr<CDIBFactory> first = GetDIBFactory();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->AllowsChunkFallback());
    EXPECT_FALSE(first->HasAllocationFailed());
    // A width of 0 makes the request fail, which sets the failure flag on this object. The flag
    // read after the second ensure call then shows that the old object is still installed, not a
    // fresh one.
    EXPECT_FALSE(first->GetDIB(0, 1, 24, 0, nullptr, false));
    EXPECT_EQ(EnsureDIBFactory(), 1);
    EXPECT_EQ(GetDIBFactory(), first);
    EXPECT_TRUE(GetDIBFactory()->HasAllocationFailed()); // flags survive too
    // The handles returned inside the expectations above are temporaries that die with their
    // statements, so they add nothing to the count.
    EXPECT_EQ(first.use_count(), 2); // the global and `first`
}

TEST_F(Factory, InstallTakesTheArgumentAndReleasesThePrevious)
{
    EnsureDIBFactory();
    // A weak pointer holds no share. A shared one would keep the old factory alive and `expired()`
    // could not become true.
    std::weak_ptr<CDIBFactory> previous = GetDIBFactory();
    auto replacement = std::make_shared<CDIBFactory>(true);
    // The address is taken before the move, because `replacement` is empty afterwards.
    CDIBFactory* const raw = replacement.get();
    InstallDIBFactory(std::move(replacement));
    EXPECT_FALSE(replacement);
    EXPECT_TRUE(previous.expired());
    EXPECT_EQ(GetDIBFactory().get(), raw);
    EXPECT_TRUE(GetDIBFactory()->AllowsChunkFallback());
}

TEST_F(Factory, ReleaseEmptiesTheGlobalWhileCopiesLive)
{
    EnsureDIBFactory();
    std::shared_ptr<CDIBFactory> held = GetDIBFactory();
    ReleaseDIBFactory();
    EXPECT_FALSE(GetDIBFactory());
    EXPECT_FALSE(g_DIBFactory);
    // Only `held` is left, so the global gave up its share and did not merely hide the pointer.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(held->GetDIB(2, 2, 24, 0, nullptr, false)); // still usable through the copy
    ReleaseDIBFactory(); // nothing left to release
}

TEST_F(Factory, SuccessfulRequestHasOneShareAndNoLine)
{
    const DebugLineCapture lines;
    // This factory is a local object and is not installed, so the request works without the global
    // one.
    CDIBFactory factory;
    CDIBPtr dib = factory.GetDIB(4, 4, 32, 0, nullptr, false);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.GetShareCount(), 1);
    EXPECT_FALSE(factory.HasAllocationFailed());
    EXPECT_TRUE(lines.Lines().empty());
}

struct FailureCase
{
    const char* name;
    std::int32_t width;
    std::int32_t height;
    WORD bits;
    const WCHAR* line;
};

class FactoryFailures : public testing::TestWithParam<FailureCase>
{
};

TEST_P(FactoryFailures, EmptyHandleFlagAndOneLine)
{
    const FailureCase& t = GetParam();
    // Requests of more than 1 GiB are refused, as by a system short of memory.
    const ScopedAllocationFilter filter(std::uint64_t{1} << 30);
    const DebugLineCapture lines;
    CDIBFactory factory;
    EXPECT_FALSE(factory.GetDIB(t.width, t.height, t.bits, 0, nullptr, false));
    EXPECT_TRUE(factory.HasAllocationFailed());
    // Comparing with a one-element list checks the text and also that no second line was sent.
    EXPECT_EQ(lines.Lines(), std::vector<WideString>{t.line});
}

// The kilobytes are width x depth / 8 x height / 1024, without row padding. For 100,000 x 100,000
// x 32 that is 400,000 bytes a row, 40,000,000,000 in all, or 39,062,500 KB. The wrapped case has
// -40 bits, so -5 bytes a row, times 536,870,912 rows gives -2,621,440 KB. A negative height keeps
// its sign in the result, and a count too large for the field is shown as -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryFailures,
    testing::Values(
        FailureCase{"ZeroWidth", 0, 600, 32, TEXT("CDIBFactory::GetDIB: DIB allocation failed (0 x 600 x 32 BPP - 0 KB)\n")},
        FailureCase{"ZeroDepth", 10, 10, 0, TEXT("CDIBFactory::GetDIB: DIB allocation failed (10 x 10 x 0 BPP - 0 KB)\n")},
        FailureCase{"FortyGigabytes", 100'000, 100'000, 32,
                    TEXT("CDIBFactory::GetDIB: DIB allocation failed (100000 x 100000 x 32 BPP - 39062500 KB)\n")},
        // The kilobytes do not fit in 32 bits.
        FailureCase{"EightTebibytes", 1'048'576, 1'048'576, 64,
                    TEXT("CDIBFactory::GetDIB: DIB allocation failed (1048576 x 1048576 x 64 BPP - -1 KB)\n")},
        // Width x depth is a 32-bit product: 2,147,483,643 x 8 wraps to -40.
        FailureCase{"WrappedRowBits", 2'147'483'643, 536'870'912, 8,
                    TEXT("CDIBFactory::GetDIB: DIB allocation failed (2147483643 x 536870912 x 8 BPP - -2621440 KB)\n")},
        FailureCase{"NegativeHeightTooLarge", 100'000, -100'000, 24,
                    TEXT("CDIBFactory::GetDIB: DIB allocation failed (100000 x -100000 x 24 BPP - -29296875 KB)\n")}),
    CaseName<FailureCase>);

TEST(TraceDebugMessage, FormatsLikeSwprintf)
{
    const DebugLineCapture lines;
    // 4,000,000,000 is above the signed 32-bit maximum, so it prints correctly only if `%u` reads
    // it as unsigned. The last character takes two UTF-16 units.
    TraceDebugMessage(TEXT("%d|%5d|%-3d|%x|%u|%%|\U0001F600\n"), -7, 42, 1, 255, 4000000000u);
    TraceDebugMessage(TEXT("plain"));
    EXPECT_EQ(lines.Lines(), (std::vector<WideString>{TEXT("-7|   42|1  |ff|4000000000|%|\U0001F600\n"), TEXT("plain")}));
}

// UTF-16 text passes unit for unit, whatever the width of the C library's wchar_t: a pair stays
// the one character it is, a lone surrogate stays itself.
struct SurrogateCase
{
    const char* name;
    std::vector<WCHAR> units;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of the raw contents.
void PrintTo(const SurrogateCase& c, std::ostream* os) { *os << c.name; }
class TraceDebugMessageSurrogates : public testing::TestWithParam<SurrogateCase>
{
};
TEST_P(TraceDebugMessageSurrogates, PassUnitForUnit)
{
    WideString format(GetParam().units.begin(), GetParam().units.end());
    // The number after the units shows that formatting carries on past a surrogate and still finds
    // its argument.
    format += TEXT("|%d");
    const DebugLineCapture lines;
    TraceDebugMessage(format.c_str(), 5);
    WideString expected(GetParam().units.begin(), GetParam().units.end());
    expected += TEXT("|5");
    EXPECT_EQ(lines.Lines(), std::vector<WideString>{expected});
}
INSTANTIATE_TEST_SUITE_P(Units, TraceDebugMessageSurrogates,
                         testing::Values(SurrogateCase{"Pair", {0xD83D, 0xDE00}},
                                         SurrogateCase{"PairBetweenLetters", {TEXT('a'), 0xD801, 0xDC37, TEXT('b')}},
                                         SurrogateCase{"LoneHigh", {0xD800, TEXT('x')}},
                                         SurrogateCase{"LoneLow", {TEXT('x'), 0xDFFF}}),
                         CaseName<SurrogateCase>);

TEST(TraceDebugMessage, LongTextIsCutToTheBuffer)
{
    const DebugLineCapture lines;
    // 5,000 units are more than the 4,095 allowed below, so the text has to be cut.
    const WideString format(5000, TEXT('x'));
    TraceDebugMessage(format.c_str());
    // This has to be an assertion that stops the test, since the next lines index element 0.
    ASSERT_EQ(lines.Lines().size(), 1u);
    EXPECT_LE(lines.Lines()[0].size(), 4095u);
    EXPECT_EQ(lines.Lines()[0].find_first_not_of(TEXT('x')), WideString::npos);
}

} // namespace
