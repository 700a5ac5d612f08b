#include "hooks/quarn-cl/TextBuffers.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <set>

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
