/*
 * Tests for walking a job's items: visitJobItems goes through the job's entries in order, skips
 * null ones and follows each chain through getNextBuildJobItem. The visitor's answer steers the
 * walk: Continue goes on, NextChain leaves the current chain, Stop ends the walk. A visitor that
 * returns nothing sees every item. continueIfSucceeded lets a chain go on only past a Succeeded
 * item, and findJobItem gives the first match in walk order or null.
 */
#include "utils/Build/BuildJobItemWalk.h"

#include "support/ItemStates.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Quarn::Utils::Build;

namespace
{
const std::string SESSION = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A job of two chains with a null entry between them: "pre" -> "compile", then
// "single". Walk order: pre, compile, single.
class BuildJobItemWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each helper job lends only its first item; the pre-process item already links to its
        // compile item, whose uuid is then set to "compile".
        const BuildJobItemPtr chain = make(BuildJob::PRE_PROCESS_AND_COMPILE)->getBuildJobItems().front();
        const BuildJobItemPtr single = make(BuildJob::COMPILE_SOURCE)->getBuildJobItems().front();
        chain->setUuid("pre");
        chain->getNextBuildJobItem()->setUuid("compile");
        single->setUuid("single");
        // The fixture's item list is replaced directly, so the null entry sits between the two
        // chains.
        job.getBuildJobItems() = {chain, nullptr, single};
    }

    BuildJobPtr make(int buildType) const
    {
        // Each call makes a separate job; both use the same output folder and toolset.
        return std::make_shared<BuildJob>(SESSION, buildType, "a.cpp", std::vector<std::string>{"/c"},
                                          "/proj", tree.path("work"),
                                          Toolset{"vs", "17.0", "x64", "14.38", "10.0"}, "/usr/bin/make");
    }

    // The uuids the walk visits when the visitor answers `step` at the item `at`
    // and Continue everywhere else.
    std::vector<std::string> walked(const std::string& at, ItemWalk step) const
    {
        std::vector<std::string> seen;
        visitJobItems(job,
                      [&](const BuildJobItemPtr& item)
                      {
                          seen.push_back(item->getUuid());
                          // Only the item whose uuid equals `at` gets the tested answer.
                          return item->getUuid() == at ? step : ItemWalk::Continue;
                      });
        return seen;
    }

    Quarn::TestSupport::TempTree tree;
    BuildJob job;
};
} // namespace

TEST_F(BuildJobItemWalkTest, AVisitorWithoutAnswerSeesEveryItemInChainOrder)
{
    std::vector<std::string> seen;
    visitJobItems(job, [&seen](const BuildJobItemPtr& item) { seen.push_back(item->getUuid()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"pre", "compile", "single"}));
}

TEST_F(BuildJobItemWalkTest, TheVisitorsAnswerSteersTheWalk)
{
    struct Case
    {
        std::string at;
        ItemWalk step;
        std::vector<std::string> seen;
    };
    // NextChain at the last item of a chain changes nothing, since the walk would leave that chain
    // anyway. Stop ends the walk after the current item, so Stop at "single" still sees all three.
    const std::vector<Case> cases = {
        {"pre", ItemWalk::Continue, {"pre", "compile", "single"}},
        {"pre", ItemWalk::NextChain, {"pre", "single"}},
        {"compile", ItemWalk::NextChain, {"pre", "compile", "single"}},
        {"single", ItemWalk::NextChain, {"pre", "compile", "single"}},
        {"pre", ItemWalk::Stop, {"pre"}},
        {"compile", ItemWalk::Stop, {"pre", "compile"}},
        {"single", ItemWalk::Stop, {"pre", "compile", "single"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walked(c.at, c.step), c.seen) << c.at << " " << static_cast<int>(c.step);
}

TEST_F(BuildJobItemWalkTest, AChainGoesOnOnlyPastASucceededItem)
{
    const BuildJobItemPtr pre = job.getBuildJobItems().front();
    // Every status but Succeeded ends the first chain after "pre", and the walk moves on to
    // "single".
    for (const BuildStatus status : {Pending, Running, Succeeded, Failed, Cancelling, Cancelled})
    {
        Quarn::TestSupport::setBuildStatus(*pre, status);
        std::vector<std::string> seen;
        visitJobItems(job,
                      [&seen](const BuildJobItemPtr& item)
                      {
                          seen.push_back(item->getUuid());
                          return continueIfSucceeded(*item);
                      });
        const std::vector<std::string> expected = status == Succeeded
                                                      ? std::vector<std::string>{"pre", "compile", "single"}
                                                      : std::vector<std::string>{"pre", "single"};
        EXPECT_EQ(seen, expected) << status;
    }
}

TEST_F(BuildJobItemWalkTest, FindingGivesTheFirstMatchInWalkOrderOrNone)
{
    const auto uuidOf = [this](const std::string& wanted) -> std::optional<std::string>
    {
        const BuildJobItemPtr found =
            findJobItem(job, [&wanted](const BuildJobItemPtr& item) { return item->getUuid() >= wanted; });
        return found ? std::optional<std::string>(found->getUuid()) : std::nullopt;
    };
    // "pre" is visited before "single" though both sort at or after "p".
    EXPECT_EQ(uuidOf("p"), "pre");
    EXPECT_EQ(uuidOf("s"), "single");
    EXPECT_EQ(uuidOf("a"), "pre");
    // "z" sorts after every uuid, so nothing matches.
    EXPECT_EQ(uuidOf("z"), std::nullopt);

    BuildJob empty;
    // A job with no items gives null even for a predicate that matches anything.
    EXPECT_EQ(findJobItem(empty, [](const BuildJobItemPtr&) { return true; }), nullptr);
}
