/*
 * Tests BuildJobItemBase, mostly through the pre-processing item and the compile item that is
 * linked after it. It checks the status texts, the table of allowed status moves, the timestamps
 * that scheduling sets, the uuid and the output directory. It also checks a JSON round trip that
 * keeps the subclass of both items and their link, the rejection of incomplete objects and of
 * chains longer than two, and that an unknown class name leaves no link. Finally it contrasts
 * clone, which shares the next item, with cloneChain, which copies it, and checks that durations
 * that are not finite are written as zero.
 */
#include "utils/Build/BuildJobItemBase.h"

#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"

#include "support/ItemStates.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace Quarn::Utils::Build;

namespace
{
// Writes the item with toJSON, turns it into text and parses it back, so that each test sees only
// what a receiver could read.
Poco::JSON::Object::Ptr toObject(const BuildJobItemBase& item)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    item.toJSON(*object);
    // Through the text, as the object travels.
    std::ostringstream text;
    object->stringify(text);
    return Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
}

// A pre-processing and its compile, which make their output folders below the
// temporary tree's root.
std::shared_ptr<BuildJobItemMSVSCPPpreProc> makeChain(const Quarn::TestSupport::TempTree& tree)
{
    // The compile takes the pre-processing's output file as its input, with build type 3.
    auto preProc =
        std::make_shared<BuildJobItemMSVSCPPpreProc>("src/a.cpp", std::vector<std::string>{"/c"}, "/proj",
                                                     tree.root(), "vs", "17", "x64", "14.38", "10.0");
    preProc->setNextBuildJobItem(
        std::make_shared<BuildJobItemMSVSCPP>(3, preProc->getOutputFile(), std::vector<std::string>{"/c"},
                                              "/proj", tree.root(), "vs", "17", "x64", "14.38", "10.0"));
    return preProc;
}
} // namespace

TEST(BuildJobItemBase, StatusTexts)
{
    // Codes 0 to 5 have names, and 6 and -1 fall outside the table as "Unknown". "Succeded" is the
    // spelling the code returns.
    const std::pair<int, const char*> cases[] = {{0, "Pending"},    {1, "Running"},   {2, "Failed"},
                                                 {3, "Cancelling"}, {4, "Cancelled"}, {5, "Succeded"},
                                                 {6, "Unknown"},    {-1, "Unknown"}};
    BuildJobItemBase item("a.cpp", "/proj", "/w");
    for (const auto& c : cases)
        EXPECT_EQ(item.getBuildStatusText(c.first), c.second) << c.first;
    // The form without an argument reads the item's own status.
    Quarn::TestSupport::setBuildStatus(item, Succeeded);
    EXPECT_EQ(item.getBuildStatusText(), "Succeded");
}

TEST(BuildJobItemBase, StatusChanges)
{
    struct Case
    {
        int from;
        int to;
        bool allowed;
    };
    // Running to Pending (a task that did not start) is a move of the table;
    // Pending to Succeeded is none (a pre-processing enters the list Running).
    const Case cases[] = {{0, 5, false}, {0, 1, true},  {0, 4, true},  {1, 5, true},  {1, 0, true},
                          {3, 3, true},  {3, 2, false}, {3, 4, true},  {5, 0, false}, {2, 1, false},
                          {4, 5, false}, {7, 7, true},  {7, 1, false}, {-1, 0, false}};
    BuildJobItemBase item("a.cpp", "/proj", "/w");
    // The table allows staying in the same status, even for the unknown code 7. It refuses every
    // move from -1 and any move from 7 to a known status.
    for (const Case& c : cases)
        EXPECT_EQ(item.isBuildStatusChangeAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

TEST(BuildJobItemBase, SchedulingStatusStampsItsTimes)
{
    BuildJobItemBase item("a.cpp", "/proj", "/w");
    // All three timestamps are set at construction. Later calls change the last timestamp, and
    // only the timestamp that matches the new status.
    Poco::Timestamp created = item.getLastSchedulingTimestamp();
    Poco::Timestamp notifiedAtCreation = item.getNotifiedSchedulerWaitingTimestamp();
    Poco::Timestamp assignedAtCreation = item.getSchedulerAssignedToRemoteAgentTimestamp();
    // Sleeps 2 ms, so that the new timestamp is strictly greater.
    Poco::Thread::sleep(2);
    item.setSchedulingStatus(ScheduledToLocalAgent);
    EXPECT_GT(item.getLastSchedulingTimestamp(), created);
    EXPECT_EQ(item.getNotifiedSchedulerWaitingTimestamp(), notifiedAtCreation);
    EXPECT_EQ(item.getSchedulerAssignedToRemoteAgentTimestamp(), assignedAtCreation);

    item.setSchedulingStatus(NotifiedSchedulerWaiting);
    EXPECT_EQ(item.getNotifiedSchedulerWaitingTimestamp(), item.getLastSchedulingTimestamp());
    Poco::Timestamp notified = item.getLastSchedulingTimestamp();
    Poco::Thread::sleep(2);
    // Setting the same status again still moves the timestamp forward.
    item.setSchedulingStatus(NotifiedSchedulerWaiting);
    EXPECT_GT(item.getLastSchedulingTimestamp(), notified);

    item.setSchedulingStatus(ScheduledToRemoteAgent);
    EXPECT_EQ(item.getSchedulerAssignedToRemoteAgentTimestamp(), item.getLastSchedulingTimestamp());
    EXPECT_EQ(item.getSchedulingStatus(), ScheduledToRemoteAgent);
}

TEST(BuildJobItemBase, ConstructionAndPaths)
{
    BuildJobItemBase item("a.cpp", "/proj", "/w");
    // 36 is the length of a UUID written in its usual text form with hyphens.
    EXPECT_EQ(item.getUuid().size(), 36u);
    // With no output path the directory is empty; once a path is set, it is everything up to and
    // including the last '/'.
    EXPECT_EQ(item.getOutputFileDirectory(), "");
    item.setOutputFileNamePath("/w/obj/a.obj");
    EXPECT_EQ(item.getOutputFileDirectory(), "/w/obj/");
    Quarn::TestSupport::setBuildResult(item, Failed, 2, "out");
    EXPECT_EQ(item.getBuildStatus(), Failed);
    EXPECT_EQ(item.getBuildExitCode(), 2);
    EXPECT_EQ(item.getBuildOutput(), "out");
    item.incrementBuildAttempts();
    item.incrementBuildAttempts();
    EXPECT_EQ(item.getBuildAttempts(), 2u);
}

TEST(BuildJobItemBase, JsonRoundTripKeepsTheChainAndItsClasses)
{
    Quarn::TestSupport::TempTree tree;
    auto preProc = makeChain(tree);
    Quarn::TestSupport::setBuildResult(*preProc, Succeeded, 0, "a.cpp");
    preProc->setSchedulingStatus(ScheduledToRemoteAgent);
    preProc->setCacheHit(true);
    preProc->setBuildDuration(1.5);
    preProc->setBuildAttempts(3);
    Poco::JSON::Object::Ptr object = toObject(*preProc);
    // type_id is the class name with a "class " prefix and the full namespace; this text is what
    // the factory looks up.
    EXPECT_EQ(object->getValue<std::string>("type_id"),
              "class Quarn::Utils::Build::BuildJobItemMSVSCPPpreProc");
    EXPECT_EQ(object->getObject("next_build_job_item")->getValue<std::string>("type_id"),
              "class Quarn::Utils::Build::BuildJobItemMSVSCPP");
    // Only one level of next item is written.
    EXPECT_FALSE(object->getObject("next_build_job_item")->has("next_build_job_item"));

    // Reading restores the saved fields, including the remote-agent timestamp, and rebuilds the
    // next item with its own subclass.
    BuildJobItemMSVSCPPpreProc read(object);
    EXPECT_EQ(read.getUuid(), preProc->getUuid());
    EXPECT_EQ(read.getBuildStatus(), Succeeded);
    EXPECT_EQ(read.getSchedulingStatus(), ScheduledToRemoteAgent);
    EXPECT_EQ(read.getSchedulerAssignedToRemoteAgentTimestamp(),
              preProc->getSchedulerAssignedToRemoteAgentTimestamp());
    EXPECT_TRUE(read.getCacheHit());
    EXPECT_EQ(read.getBuildDuration(), 1.5);
    EXPECT_EQ(read.getBuildAttempts(), 3u);
    auto next = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(read.getNextBuildJobItem());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->getUuid(), preProc->getNextBuildJobItem()->getUuid());

    // Without the key, fromJSON keeps the link.
    object->remove("next_build_job_item");
    // fromJSON without the key keeps the very same next-item object.
    read.fromJSON(object);
    EXPECT_EQ(read.getNextBuildJobItem(), next);
}

TEST(BuildJobItemBase, ReadingRejectsMissingKeysAndLongChains)
{
    Quarn::TestSupport::TempTree tree;
    auto preProc = makeChain(tree);
    Poco::JSON::Object::Ptr object = toObject(*preProc);
    Poco::JSON::Object::Ptr partial = toObject(*preProc);
    // The object lacks "cache_hit" but has a changed name. Fields read before the failure stay
    // applied, so a fromJSON that throws can leave the item partly updated.
    partial->remove("cache_hit");
    partial->set("name", "changed");
    BuildJobItemMSVSCPPpreProc target("b.cpp", {}, "/p", tree.root(), "", "", "", "", "");
    EXPECT_THROW(target.fromJSON(partial), Poco::InvalidAccessException);
    EXPECT_EQ(target.getName(), "changed");
    // A null object throws NullPointerException.
    EXPECT_THROW(target.fromJSON(nullptr), Poco::NullPointerException);

    Poco::JSON::Object::Ptr third = toObject(*preProc->getNextBuildJobItem());
    // A third level nested inside the next item makes reading throw DataFormatException.
    object->getObject("next_build_job_item")->set("next_build_job_item", third);
    EXPECT_THROW(BuildJobItemMSVSCPPpreProc{object}, Poco::DataFormatException);
}

TEST(BuildJobItemBase, AnUnknownNextItemLeavesNoLink)
{
    Quarn::TestSupport::TempTree tree;
    Quarn::TestSupport::LogCapture capture;
    Poco::JSON::Object::Ptr object = toObject(*makeChain(tree));
    // A bare class name without the "class " prefix and the namespace is unknown. The item is
    // built without a next item, and the error line is logged with the spelling the code uses.
    object->getObject("next_build_job_item")->set("type_id", "BuildJobItemMSVSCPP");
    BuildJobItemMSVSCPPpreProc read(object);
    EXPECT_FALSE(read.getNextBuildJobItem());
    EXPECT_TRUE(capture.contains("Cannot craete BuildJobItem : Unknown typeID : BuildJobItemMSVSCPP"));
}

TEST(BuildJobItemBase, CopiesShareTheNextItemAndChainClonesDoNot)
{
    Quarn::TestSupport::TempTree tree;
    auto preProc = makeChain(tree);
    // clone copies the item itself but shares the same next-item pointer.
    BuildJobItemPtr copy = preProc->clone();
    EXPECT_EQ(copy->getNextBuildJobItem(), preProc->getNextBuildJobItem());
    EXPECT_EQ(copy->getTypeId(), preProc->getTypeId());

    // cloneChain copies the next item as well: the copy has the same uuid but is a different
    // object, so changing it does not touch the original.
    BuildJobItemPtr chain = preProc->cloneChain();
    ASSERT_TRUE(chain->getNextBuildJobItem());
    EXPECT_NE(chain->getNextBuildJobItem(), preProc->getNextBuildJobItem());
    EXPECT_EQ(chain->getNextBuildJobItem()->getUuid(), preProc->getNextBuildJobItem()->getUuid());
    Quarn::TestSupport::setBuildStatus(*chain->getNextBuildJobItem(), Failed);
    EXPECT_EQ(preProc->getNextBuildJobItem()->getBuildStatus(), Pending);

    // With preProc and the clone released, only the list holds the original chain. Emptying the
    // list through deleteBuildJobItems must then free the next item, which the weak pointer sees
    // as expired.
    std::weak_ptr<BuildJobItemBase> next = preProc->getNextBuildJobItem();
    BuildJobItems items{preProc};
    preProc.reset();
    copy.reset();
    deleteBuildJobItems(items);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(next.expired());
}

TEST(BuildJobItemBase, NonFiniteDurationsTravelAsZero)
{
    // NaN and infinity have no JSON text: written as they are, the receiver could
    // not parse the job at all.
    Quarn::TestSupport::TempTree tree;
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()})
    {
        auto item = makeChain(tree);
        // Both the duration and the elapsed time are set to a value that is not finite; toObject's
        // round trip through text must still parse.
        item->setBuildDuration(bad);
        item->setBuildElapsed(bad);
        BuildJobItemMSVSCPPpreProc read(toObject(*item));
        EXPECT_EQ(read.getBuildDuration(), 0.0);
        EXPECT_EQ(read.getBuildElapsed(), 0.0);
    }
}
