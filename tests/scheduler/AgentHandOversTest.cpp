// The scheduler's record of failed hand-overs: when an agent is left out, how
// its back-off grows, and what ends it; the times are the test's own.

#include "scheduler/AgentHandOvers.h"

#include <gtest/gtest.h>

#include <vector>

using Quarn::Scheduler::AgentHandOvers;

namespace
{
// One second in Poco::Timestamp's microsecond units.
constexpr Poco::Timestamp::TimeDiff kSecond = 1000000;
const std::string kAgent = "6f1c2a3b-0000-4000-8000-000000000001";

// One event fed to the record, at atSecond seconds after the case's start.
struct Step
{
    enum Kind
    {
        Failure,
        Unreachable, // a failure that alone earns a back-off (no connection, a failed compile)
        Given,       // another agent's job was given to it
        Success,
        // Full and Space set the agent's work space full and not full.
        Full,
        Space
    } kind;
    Poco::Timestamp::TimeDiff atSecond;
};

struct BackOffCase
{
    const char* name;
    std::vector<Step> steps;
    // Back-off length in seconds as backOffSeconds reports it after the steps.
    Poco::Timestamp::TimeDiff expectedBackOff;
    // Asked after the steps: avoided at these seconds, and not at these.
    std::vector<Poco::Timestamp::TimeDiff> avoidedAt;
    std::vector<Poco::Timestamp::TimeDiff> freeAt;
};
} // namespace

// Trials: a job given once a 10 s back-off ended (second 10) keeps the agent out another 10 s, to
// 20; the trial's failure at 12 doubles to 20 s, ending at 32, and its success ends it; a job
// given at 5, inside the back-off, changes nothing. A full work space leaves the agent out with a
// zero back-off until space is set again.
TEST(AgentHandOversTest, FailuresInARowEarnABackOffThatDoublesUntilASuccess)
{
    using S = Step;
    // Worked lengths: the third failure in a row at second 2 gives 10 s, avoided through 11 and
    // free at 12; failures at 5 and 9 fall inside the back-off ending at 10 and double nothing;
    // failures at 10 and 30, each when the last back-off ends, give 20 then 40, ending at 70;
    // doubling on from 80 is held at 600, so the failure at 1230 ends it at 1830.
    const BackOffCase cases[] = {
        {"two failures are no back-off", {{S::Failure, 0}, {S::Failure, 1}}, 0, {}, {1, 2}},
        {"the third in a row begins it",
         {{S::Failure, 0}, {S::Failure, 1}, {S::Failure, 2}},
         10,
         {2, 11},
         {12}},
        {"a success in between starts the count again",
         {{S::Failure, 0}, {S::Failure, 1}, {S::Success, 2}, {S::Failure, 3}, {S::Failure, 4}},
         0,
         {},
         {4, 5}},
        {"failures of jobs given before it began double nothing",
         {{S::Failure, 0}, {S::Failure, 0}, {S::Failure, 0}, {S::Failure, 5}, {S::Failure, 9}},
         10,
         {9},
         {10}},
        {"a failure once it passed doubles it",
         {{S::Failure, 0}, {S::Failure, 0}, {S::Failure, 0}, {S::Failure, 10}, {S::Failure, 30}},
         40,
         {30, 69},
         {70}},
        {"it grows to ten minutes at most",
         {{S::Failure, 0},
          {S::Failure, 0},
          {S::Failure, 0},
          {S::Failure, 10},
          {S::Failure, 30},
          {S::Failure, 70},
          {S::Failure, 150},
          {S::Failure, 310},
          {S::Failure, 630},
          {S::Failure, 1230}},
         600,
         {1829},
         {1830}},
        {"a completed job ends it at once",
         {{S::Failure, 0}, {S::Failure, 0}, {S::Failure, 0}, {S::Success, 1}},
         0,
         {},
         {1, 2}},
        {"an agent that could not be reached is left out at once", {{S::Unreachable, 0}}, 10, {0, 9}, {10}},
        {"after a failure of another kind as well",
         {{S::Failure, 0}, {S::Unreachable, 1}},
         10,
         {1, 10},
         {11}},
        {"unreachable again once it passed doubles it",
         {{S::Unreachable, 0}, {S::Unreachable, 12}},
         20,
         {12, 31},
         {32}},
        {"a completed job after it ends it", {{S::Unreachable, 0}, {S::Success, 1}}, 0, {}, {1}},
        {"once it passed one job is its trial and the others wait",
         {{S::Unreachable, 0}, {S::Given, 10}},
         10,
         {10, 19},
         {20}},
        {"a failure of the trial doubles it",
         {{S::Unreachable, 0}, {S::Given, 10}, {S::Failure, 12}},
         20,
         {12, 31},
         {32}},
        {"a success of the trial ends it",
         {{S::Unreachable, 0}, {S::Given, 10}, {S::Success, 12}},
         0,
         {},
         {12}},
        {"a job given before it passed is no trial", {{S::Unreachable, 0}, {S::Given, 5}}, 10, {9}, {10}},
        {"a job given without a back-off is no trial", {{S::Failure, 0}, {S::Given, 1}}, 0, {}, {1, 2}},
        {"a full work space leaves the agent out until it has space", {{S::Full, 0}}, 0, {0, 1000}, {}},
        {"space again lets it take jobs", {{S::Full, 0}, {S::Space, 5}}, 0, {}, {5}},
    };
    for (const BackOffCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        AgentHandOvers record;
        // A default Poco::Timestamp is the current time; every step and question is an offset from
        // it.
        const Poco::Timestamp start;
        for (const Step& step : entry.steps)
        {
            const Poco::Timestamp at = start + step.atSecond * kSecond;
            // Unreachable is a failure with the third argument true.
            if (step.kind == S::Failure || step.kind == S::Unreachable)
                record.recordFailure(kAgent, at, step.kind == S::Unreachable);
            else if (step.kind == S::Given)
                record.noteGiven(kAgent, at);
            else if (step.kind == S::Success)
                record.recordSuccess(kAgent);
            else
                record.setWorkSpaceFull(kAgent, step.kind == S::Full);
        }
        EXPECT_EQ(record.backOffSeconds(kAgent), entry.expectedBackOff);
        for (const Poco::Timestamp::TimeDiff second : entry.avoidedAt)
            EXPECT_TRUE(record.isAvoided(kAgent, start + second * kSecond)) << "at " << second;
        for (const Poco::Timestamp::TimeDiff second : entry.freeAt)
            EXPECT_FALSE(record.isAvoided(kAgent, start + second * kSecond)) << "at " << second;
        // An agent the record has not heard of is not avoided.
        EXPECT_FALSE(record.isAvoided("another agent", start)) << "only the agent it learned of";
    }
}

TEST(AgentHandOversTest, ItRemembersABoundedNumberOfAgents)
{
    AgentHandOvers record;
    const Poco::Timestamp now;
    // Each of kMaxAgents + 10 agents gets enough failures for a back-off; the test expects the
    // first agent still avoided and the agent at index kMaxAgents, one past the bound, not
    // avoided.
    for (size_t index = 0; index < AgentHandOvers::kMaxAgents + 10; ++index)
        for (unsigned failure = 0; failure < AgentHandOvers::kFailuresBeforeBackOff; ++failure)
            record.recordFailure("agent-" + std::to_string(index), now);
    EXPECT_TRUE(record.isAvoided("agent-0", now));
    EXPECT_FALSE(record.isAvoided("agent-" + std::to_string(AgentHandOvers::kMaxAgents), now));
}

// A requester that could not reach an agent: the pair is left out, the agent
// stays in for every other requester, and the pair's back-off grows and ends
// as an agent's does.
TEST(AgentHandOversTest, AnUnreachableAgentIsLeftOutOnlyForTheRequesterThatCouldNotReachIt)
{
    const std::string requester = "6f1c2a3b-0000-4000-8000-0000000000aa";
    const std::string another = "6f1c2a3b-0000-4000-8000-0000000000bb";
    const Poco::Timestamp start;
    const auto at = [&](Poco::Timestamp::TimeDiff second) { return start + second * kSecond; };
    AgentHandOvers record;
    // recordUnreachable returns the pair's back-off in seconds, 10 the first time, so it ends at
    // second 10.
    EXPECT_EQ(record.recordUnreachable(requester, kAgent, at(0)), 10);
    EXPECT_TRUE(record.isAvoidedFor(requester, kAgent, at(9)));
    EXPECT_FALSE(record.isAvoidedFor(another, kAgent, at(0)));
    // The back-off belongs to the pair: the agent alone is not avoided.
    EXPECT_FALSE(record.isAvoided(kAgent, at(0)));
    EXPECT_EQ(record.failuresInARow(kAgent), 0u) << "nothing is charged to the agent itself";
    EXPECT_FALSE(record.isAvoidedFor(requester, kAgent, at(10)));

    // Once it passed, the pair's trial holds the requester's other jobs back; its failure doubles it.
    record.noteGiven(requester, kAgent, at(10));
    // After the trial was given at 10, the pair stays out at 12; the unreachable report at 12
    // doubles to 20 s, out through 31 and free at 32.
    EXPECT_TRUE(record.isAvoidedFor(requester, kAgent, at(12)));
    EXPECT_EQ(record.recordUnreachable(requester, kAgent, at(12)), 20);
    EXPECT_TRUE(record.isAvoidedFor(requester, kAgent, at(31)));
    EXPECT_FALSE(record.isAvoidedFor(requester, kAgent, at(32)));

    // Another requester's completed hand-over ends nothing of the pair; the requester's own does.
    record.recordSuccess(another, kAgent);
    // Checked at 31, still inside the doubled back-off, so only a success can have ended it.
    EXPECT_TRUE(record.isAvoidedFor(requester, kAgent, at(31)));
    record.recordSuccess(requester, kAgent);
    EXPECT_FALSE(record.isAvoidedFor(requester, kAgent, at(31)));

    // An agent left out for its own failures is left out for every requester.
    for (unsigned failure = 0; failure < AgentHandOvers::kFailuresBeforeBackOff; ++failure)
        record.recordFailure(kAgent, at(40));
    EXPECT_TRUE(record.isAvoidedFor(another, kAgent, at(41)));
    EXPECT_EQ(record.failuresInARow(kAgent), AgentHandOvers::kFailuresBeforeBackOff);
}
