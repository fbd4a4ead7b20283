// Several images decoded at once, each on its own thread with its own factory and device
// context, as separate decoder objects do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GraphicsSupport.h"
#include "platform/IdleMemory.h"

namespace {

using namespace graphics_test;

// Worker threads draw or borrow memory on contexts they create themselves, and note the outcome in
// a vector slot of their own. The main thread reads those slots only after joining, so the vectors
// need no lock, and the final checks run there. The first test repeats a draw and read-back on
// four threads at once. The second runs two waves of threads with a join between them, so every
// pointer stored by the lending wave is in place before the returning wave reads it.
TEST(GraphicsConcurrency, ContextsOnSeveralThreadsDrawIndependently)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    // Sized in full before a thread starts, so the elements never move; separate int elements may
    // be written from separate threads at once.
    std::vector<int> correct(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; correct outlives the
        // threads, which are joined below.
        threads.emplace_back([t, &correct] {
            const ComPtr<ID2D1DeviceContext5> context = MakeDeviceContext();
            // Leaving early keeps this thread's count below kRounds, so the check after the join
            // fails and names the thread.
            if (!context)
                return;
            // Each thread draws its own width of red over blue, so a mix-up shows.
            const int redColumns = t + 1;
            const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"4\"><rect width=\"" +
                                    std::to_string(redColumns) + "\" height=\"4\" fill=\"#f00\"/></svg>";
            for (int round = 0; round < kRounds; ++round) {
                const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), svg, {8, 4});
                const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 8, 4);
                if (!document || !target)
                    return;
                Clear(context.Get(), target.Get(), 0x0000FF);
                // No SetTarget comes first: the draw relies on Clear leaving target as the
                // context's current one.
                context->BeginDraw();
                context->DrawSvgDocument(document.Get());
                if (FAILED(context->EndDraw(nullptr, nullptr)))
                    return;
                const std::vector<std::uint32_t> pixels = ReadPixels(context.Get(), target.Get());
                bool ok = pixels.size() == 32;
                // Rows are 8 pixels long, so i % 8 is the column. Thread 1 has redColumns 2:
                // pixels 0, 1, 8, 9 and so on must be red, the rest blue.
                for (std::size_t i = 0; ok && i < pixels.size(); ++i)
                    ok = pixels[i] == (static_cast<int>(i % 8) < redColumns ? 0xFFFF0000u : 0xFF0000FFu);
                correct[static_cast<std::size_t>(t)] += ok ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(kRounds, correct[static_cast<std::size_t>(t)]) << "thread " << t;
}

// Each thread lends its idle target's memory and another thread returns it: every block is lent to
// one holder and comes back exactly once, whichever thread returns it.
TEST(GraphicsConcurrency, MemoryLentOnOneThreadIsReturnedOnAnother)
{
    constexpr int kThreads = 4;
    constexpr UINT32 kSide = 1024; // 4 MiB a target
    // 3 MiB, less than the 1024 x 1024 x 4 bytes of one target, so a single idle target is large
    // enough to serve the request.
    constexpr SIZE_T kBytes = SIZE_T{3} << 20;
    std::vector<void*> lent(kThreads, nullptr);
    std::vector<int> returned(kThreads, 0);
    const auto lend = [&lent](int t) {
        const ComPtr<ID2D1DeviceContext5> context = MakeDeviceContext();
        if (!context)
            return;
        {
            const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), kSide, kSide);
            Clear(context.Get(), target.Get(), 0x0000FF);
            // The context holds a reference to its current target. Without this the bitmap would
            // outlive the scope and its memory would not be idle when the block is asked for.
            context->SetTarget(nullptr);
        }
        void* block = BorrowIdlePixelMemory(kBytes);
        if (block != nullptr)
            std::memset(block, t + 1, kBytes);
        // Stored even when null, so that a failed loan shows up in the checks at the end.
        lent[static_cast<std::size_t>(t)] = block;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(lend, t);
    for (std::thread& thread : threads)
        thread.join();
    // These thread objects are already joined; left in the vector, they would be joined again by
    // the second loop, which throws.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&lent, &returned, t] {
            // Shifted by one so that the returning slot differs from the lending one: thread 0
            // returns block 1, thread 3 returns block 0, and each block has one returner.
            void* block = lent[static_cast<std::size_t>((t + 1) % kThreads)];
            returned[static_cast<std::size_t>(t)] = ReturnPixelMemory(block) ? 1 : 0;
            returned[static_cast<std::size_t>(t)] += ReturnPixelMemory(block) ? 1 : 0; // a second time: refused
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(nullptr, lent[static_cast<std::size_t>(t)]) << "thread " << t;
        // The sum is 1 only when exactly one of the two returns was accepted; 0 would mean neither
        // was, 2 that both were.
        EXPECT_EQ(1, returned[static_cast<std::size_t>(t)]) << "thread " << t;
    }
}

} // namespace
