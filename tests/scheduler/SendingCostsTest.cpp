// The scheduler's record of what sending a requester's jobs to each agent
// costs: when a slow verdict stands, and how an agent left out for it is tried
// again with one job; the times are the test's own.

#include "scheduler/SendingCosts.h"

#include <gtest/gtest.h>

#include <vector>

using Quarn::Scheduler::SendingCosts;

namespace
{
constexpr Poco::Timestamp::TimeDiff kSecond = 1000000;
const std::string kRequester = "6f1c2a3b-0000-4000-8000-00000000000a";
const std::string kAgent = "6f1c2a3b-0000-4000-8000-00000000000b";
constexpr double kCompileRate = 1e6;
constexpr double kSlow = 1e5;
constexpr double kFast = 1e7;

struct Step
{
    enum Kind
    {
        Report, // the requester's status with the transfer figure `rate`
        Given   // one of its jobs went to the agent
    } kind;
    Poco::Timestamp::TimeDiff atSecond;
    double rate = 0.0;
};

struct TrialCase
{
    const char* name;
    std::vector<Step> steps;
    // Asked after the steps: left out at these seconds, and not at these.
    std::vector<Poco::Timestamp::TimeDiff> leftOutAt;
    std::vector<Poco::Timestamp::TimeDiff> triedAt;
};
} // namespace

TEST(SendingCostsTest, ASlowVerdictStandsForABoundThenTheAgentIsTriedWithOneJob)
{
    using S = Step;
    const Poco::Timestamp::TimeDiff retry = SendingCosts::kRetrySeconds;
    const TrialCase cases[] = {
        {"a slow link is left out until the bound", {{S::Report, 0, kSlow}}, {0, retry - 1}, {retry}},
        {"a fast link is never left out", {{S::Report, 0, kFast}}, {}, {0, retry}},
        {"the same figure reported again is no new measurement",
         {{S::Report, 0, kSlow}, {S::Report, retry - 1, kSlow}},
         {retry - 1},
         {retry}},
        {"a new slow figure starts the bound again",
         {{S::Report, 0, kSlow}, {S::Report, 20, kSlow / 2}},
         {20 + retry - 1},
         {20 + retry}},
        {"the trial is one job: the next waits for its figure or another bound",
         {{S::Report, 0, kSlow}, {S::Given, retry}},
         {retry, 2 * retry - 1},
         {2 * retry}},
        {"a trial that finds the link fast again ends the verdict",
         {{S::Report, 0, kSlow}, {S::Given, retry}, {S::Report, retry + 1, kFast}},
         {},
         {retry + 1}},
        {"a trial that finds it slow again starts the bound again",
         {{S::Report, 0, kSlow}, {S::Given, retry}, {S::Report, retry + 1, kSlow / 2}},
         {retry + 1, 2 * retry},
         {2 * retry + 1}},
        {"a job given while the verdict stands is no trial",
         {{S::Report, 0, kSlow}, {S::Given, 5}},
         {5, retry - 1},
         {retry}},
    };
    for (const TrialCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        SendingCosts costs;
        const Poco::Timestamp start;
        for (const Step& step : entry.steps)
        {
            const Poco::Timestamp at = start + step.atSecond * kSecond;
            if (step.kind == S::Report)
            {
                Quarn::Utils::Messages::HandOverRates rates;
                rates.compileBytesPerSecond = kCompileRate;
                rates.transferBytesPerSecond[kAgent] = step.rate;
                costs.update(kRequester, rates, at);
            }
            else
                costs.noteGiven(kRequester, kAgent, at);
        }
        for (const Poco::Timestamp::TimeDiff second : entry.leftOutAt)
            EXPECT_TRUE(costs.costsMoreThanHome(kRequester, kAgent, start + second * kSecond))
                << "at " << second;
        for (const Poco::Timestamp::TimeDiff second : entry.triedAt)
            EXPECT_FALSE(costs.costsMoreThanHome(kRequester, kAgent, start + second * kSecond))
                << "at " << second;
        EXPECT_FALSE(costs.costsMoreThanHome("another requester", kAgent, start));
    }
}
