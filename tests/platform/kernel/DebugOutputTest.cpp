/*
 * Checks where text passed to OutputDebugStringW ends up: with a registered listener, or on stderr
 * as UTF-8 when an environment variable asks for it. The listeners are static functions that cast
 * their context pointer back to a recorder on the test's stack and append or count there. Listener
 * and variable are shared by the whole process, so the fixture resets both after a test, and a
 * recorder must not be written to once its test has returned. The last test writes from several
 * threads at once.
 */
#include "platform/DebugOutput.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Capture
{
    std::vector<std::u16string> lines;
    static void Listen(void* context, LPCWSTR text) { static_cast<Capture*>(context)->lines.emplace_back(text); }
};

class DebugOutput : public testing::Test
{
protected:
    void TearDown() override
    {
        // A test may end with its listener still attached to one of its locals; this drops that
        // pointer before a later test writes through it.
        SetDebugOutputListener(nullptr, nullptr);
        unsetenv("GLYPHORA_DEBUG_OUTPUT");
    }
};

TEST_F(DebugOutput, ListenerReceivesEachLineUntilDetached)
{
    OutputDebugStringW(u"before anyone listens\n"); // goes nowhere, and does not fail
    Capture capture;
    SetDebugOutputListener(&Capture::Listen, &capture);
    OutputDebugStringW(u"first\n");
    OutputDebugStringW(u"second \u00e9\n");
    // Null text must not reach the listener, which would build a string from a null pointer. The
    // expected list has no entry for it.
    OutputDebugStringW(nullptr);
    SetDebugOutputListener(nullptr, nullptr);
    OutputDebugStringW(u"after\n");
    EXPECT_EQ(capture.lines, (std::vector<std::u16string>{u"first\n", u"second \u00e9\n"}));
}

TEST_F(DebugOutput, ReplacingTheListenerRedirectsLines)
{
    Capture a;
    Capture b;
    SetDebugOutputListener(&Capture::Listen, &a);
    OutputDebugStringW(u"to a");
    SetDebugOutputListener(&Capture::Listen, &b);
    OutputDebugStringW(u"to b");
    EXPECT_EQ(a.lines, std::vector<std::u16string>{u"to a"});
    EXPECT_EQ(b.lines, std::vector<std::u16string>{u"to b"});
}

TEST_F(DebugOutput, ListenerMayWriteAndDetachFromInsideACall)
{
    struct Reentrant
    {
        std::vector<std::u16string> lines;
        static void Listen(void* context, LPCWSTR text)
        {
            auto* self = static_cast<Reentrant*>(context);
            self->lines.emplace_back(text);
            // The first call writes from inside itself and the nested second call detaches, so the
            // order is outer, nested, silence. A non-recursive lock held around the listener call
            // would deadlock here.
            if (self->lines.size() == 1)
                OutputDebugStringW(u"nested");
            else
                SetDebugOutputListener(nullptr, nullptr);
        }
    } reentrant;
    SetDebugOutputListener(&Reentrant::Listen, &reentrant);
    OutputDebugStringW(u"outer");
    OutputDebugStringW(u"not heard");
    EXPECT_EQ(reentrant.lines, (std::vector<std::u16string>{u"outer", u"nested"}));
}

TEST_F(DebugOutput, EnvironmentSwitchEchoesUtf8ToStderr)
{
    setenv("GLYPHORA_DEBUG_OUTPUT", "stderr", 1);
    testing::internal::CaptureStderr();
    // U+00E9, U+20AC, U+1F600 as a surrogate pair, and a lone surrogate.
    const char16_t text[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, u'\n', 0};
    OutputDebugStringW(text);
    const std::string echoed = testing::internal::GetCapturedStderr();
    // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
    // The lone D800 has no UTF-8 form and comes out as U+FFFD, EF BF BD.
    EXPECT_EQ(echoed, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\n");

    // The variable changes within one process, so a value remembered from the first call would
    // fail here.
    setenv("GLYPHORA_DEBUG_OUTPUT", "off", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"quiet\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

using DebugOutputThreads = DebugOutput;

TEST_F(DebugOutputThreads, LinesFromManyThreadsAllArrive)
{
    struct Counter
    {
        int lines = 0; // only touched inside listener calls, which are serialised
        static void Listen(void* context, LPCWSTR) { ++static_cast<Counter*>(context)->lines; }
    } counter;
    SetDebugOutputListener(&Counter::Listen, &counter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i)
                OutputDebugStringW(u"line\n");
        });
    // Joining first makes the plain int readable from this thread. 4 threads of 250 lines give
    // 1000; a dropped call would leave less.
    for (std::thread& thread : threads)
        thread.join();
    SetDebugOutputListener(nullptr, nullptr);
    EXPECT_EQ(counter.lines, 1000);
}

} // namespace
