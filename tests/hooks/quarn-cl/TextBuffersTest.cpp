#include "hooks/quarn-cl/TextBuffers.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using Quarn::Hook::TextBuffers;

namespace
{
// The bound the tests keep buffers under: one large page, the least room a read takes.
constexpr size_t kBound = size_t{2} << 20;
} // namespace

TEST(TextBuffers, KeepsAsManyBuffersAsWereInUseAtOnce)
{
    TextBuffers buffers(kBound);
    std::set<const TextBuffers::Text*> first;
    {
        TextBuffers::Lease a = buffers.take();
        TextBuffers::Lease b = buffers.take();
        first = {&*a, &*b};
        ASSERT_EQ(first.size(), 2u);
    }
    TextBuffers::Lease c = buffers.take();
    TextBuffers::Lease moved = buffers.take();
    TextBuffers::Lease d = std::move(moved);
    EXPECT_EQ((std::set<const TextBuffers::Text*>{&*c, &*d}), first);
    // Both kept ones are in use: a third is new.
    TextBuffers::Lease e = buffers.take();
    EXPECT_EQ(first.count(&*e), 0u);
    EXPECT_FALSE(moved);
}

TEST(TextBuffers, ABufferThatGrewOverTheBoundIsNotKept)
{
    Quarn::TestSupport::TempTree tree;
    TextBuffers buffers(kBound);
    const std::pair<std::string, bool> texts[] = {{"int a;", true}, {std::string(kBound + 1, 'x'), false}};
    for (const auto& [text, kept] : texts)
    {
        SCOPED_TRACE(text.size());
        {
            TextBuffers::Lease lease = buffers.take();
            ASSERT_TRUE(lease->buffer.read(tree.write("a.i", text)));
        }
        // A kept buffer comes back with its room; a fresh one has none yet.
        EXPECT_EQ(buffers.take()->buffer.capacity() > 0, kept);
    }
}

// A source that finds every buffer it may use in use waits, and goes on with
// the buffer given back, or with a new one once more may be in use.
TEST(TextBuffers, ATakerBeyondTheMostInUseWaitsUntilABufferComesBackOrTheBoundRises)
{
    enum class Release
    {
        GiveBack,
        RaiseBound
    };
    for (const Release release : {Release::GiveBack, Release::RaiseBound})
    {
        SCOPED_TRACE(release == Release::GiveBack ? "given back" : "bound raised");
        TextBuffers buffers(kBound, 1);
        TextBuffers::Lease held = buffers.take();
        const TextBuffers::Text* heldText = &*held;
        const TextBuffers::Text* taken = nullptr;
        std::atomic<bool> done{false};
        std::thread taker(
            [&]
            {
                TextBuffers::Lease lease = buffers.take();
                taken = &*lease;
                done = true;
            });
        while (buffers.waitingTakers() == 0 && !done)
            std::this_thread::yield();
        EXPECT_FALSE(done) << "the taker went on while the buffer was in use";
        if (release == Release::GiveBack)
            held = TextBuffers::Lease();
        else
            buffers.setMostInUse(2);
        taker.join();
        EXPECT_EQ(taken == heldText, release == Release::GiveBack);
        EXPECT_EQ(buffers.waitingTakers(), 0u);
    }
}
