#include "agent/ProgressDigests.h"
#include "support/TempTree.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Quarn;
using Utils::Build::BuildJobItemMSVSCPP;
using Utils::Build::BuildJobItemPtr;

namespace
{
const std::string kInput = "/work/session/s1.cpp.i";
const std::string kDigest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

class ProgressDigests : public ::testing::Test
{
protected:
    // An item makes its output folders below the build's output path when it
    // is made: a folder of the test's own.
    BuildJobItemPtr compileItem(const std::string& uuid) const
    {
        auto item = std::make_shared<BuildJobItemMSVSCPP>(
            BuildJobItemMSVSCPP::COMPILE_PRE_PROCESSED, kInput, std::vector<std::string>{"/c"}, "/work",
            output.root(), "VS", "17.0", "x64", "14.38.33130", "10.0.22621.0", "s1.cpp");
        item->setUuid(uuid);
        return item;
    }

    TestSupport::TempTree output;
};
} // namespace

TEST_F(ProgressDigests, ADigestServesOnlyTheItemObjectAndInputItWasMadeFor)
{
    // Each case keeps the digest for one item and asks with what `ask` gives:
    // only the very object, with the same input, gets it. An answer for the
    // item's uuid uses it up, whatever it was: a later look-up hashes the input.
    struct Case
    {
        const char* what;
        std::function<std::pair<BuildJobItemPtr, std::string>(const BuildJobItemPtr& kept)> ask;
        std::string expected;
        std::string leftForTheItem;
    };
    const std::vector<Case> cases = {
        {"the item it was made for", [](const BuildJobItemPtr& kept) { return std::make_pair(kept, kInput); },
         kDigest, ""},
        {"a resubmitted job's item of the same uuid",
         [this](const BuildJobItemPtr& kept) { return std::make_pair(compileItem(kept->getUuid()), kInput); },
         "", ""},
        {"the item with another input",
         [](const BuildJobItemPtr& kept) { return std::make_pair(kept, kInput + ".copy"); }, "", ""},
        {"another item",
         [this](const BuildJobItemPtr&) { return std::make_pair(compileItem("other"), kInput); }, "",
         kDigest},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Agent::ProgressDigests digests;
        const BuildJobItemPtr item = compileItem("item");
        digests.keep(item, kInput, kDigest);
        const auto [asked, input] = c.ask(item);
        EXPECT_EQ(digests.take(asked, input), c.expected);
        EXPECT_EQ(digests.take(item, kInput), c.leftForTheItem);
    }
}

TEST_F(ProgressDigests, NothingIsKeptForAnItemThatWentOrWasForgotten)
{
    Agent::ProgressDigests digests;
    BuildJobItemPtr gone = compileItem("gone");
    digests.keep(gone, kInput, kDigest);
    gone.reset();
    // A new object at whatever address, with the uuid of the one that went.
    EXPECT_EQ(digests.take(compileItem("gone"), kInput), "");

    const BuildJobItemPtr forgotten = compileItem("forgotten");
    digests.keep(forgotten, kInput, kDigest);
    digests.forget("forgotten");
    EXPECT_EQ(digests.take(forgotten, kInput), "");

    // No digest, no input: nothing to keep.
    const BuildJobItemPtr empty = compileItem("empty");
    digests.keep(empty, kInput, "");
    digests.keep(empty, "", kDigest);
    EXPECT_EQ(digests.take(empty, ""), "");
    EXPECT_EQ(digests.take(empty, kInput), "");
}
