#pragma once

// What sending a job from each initiating agent to each other agent costs,
// against building it on the initiating agent's own machine, as the initiating
// agents' statuses report it ("hand_over_rates"): per requester, the bytes of
// pre-processed input its compiles get through per second and the bytes per
// second its input files travelled to each agent. Both figures scale with the
// input's size, so a job costs more to send than to build at home whenever the
// transfer rate is below the compile rate, whatever its size. An agent that
// reports nothing (an older one, or one that measured nothing yet) sends
// everywhere. A slow verdict stands for kRetrySeconds after its transfer
// figure last changed; then the agent is tried with one job (noteGiven), and
// with one more each kRetrySeconds until a send measures the link anew, so
// that a link that is fast again is used again. The times are given by the
// caller, so that the record itself never reads a clock.

#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/RankedMutex.h"

#include <Poco/Timestamp.h>

#include <map>
#include <string>

namespace Quarn::Scheduler
{
class SendingCosts
{
public:
    // At most this many requesters are remembered; a report beyond them is dropped.
    static constexpr size_t kMaxRequesters = 4096;
    static constexpr Poco::Timestamp::TimeDiff kRetrySeconds = 30;

    // The requester's latest figures replace its earlier ones; a transfer
    // figure that changed is a new measurement at `now`.
    void update(const std::string& requesterUuid, const Utils::Messages::HandOverRates& rates,
                const Poco::Timestamp& now);
    void forget(const std::string& requesterUuid);
    // True when both figures are known, the transfer to the agent is slower
    // than a compile at the requester, and no trial of the agent is due at `now`.
    bool costsMoreThanHome(const std::string& requesterUuid, const std::string& agentUuid,
                           const Poco::Timestamp& now) const;
    // The requester's job was given to the agent at `now`: a trial that was due is taken.
    void noteGiven(const std::string& requesterUuid, const std::string& agentUuid,
                   const Poco::Timestamp& now);

private:
    // When an agent's transfer figure last changed, and when its last trial was given.
    struct Verdict
    {
        Poco::Timestamp measured;
        Poco::Timestamp tried{0};
    };
    struct Requester
    {
        Utils::Messages::HandOverRates rates;
        std::map<std::string, Verdict> verdicts;
    };
    static bool isSlow(const Requester& requester, const std::string& agentUuid);
    static bool trialIsDue(const Verdict& verdict, const Poco::Timestamp& now);

    mutable Utils::RankedMutex mutex{Utils::LockOrder::SchedulerLeaf};
    std::map<std::string, Requester> byRequester;
};
} // namespace Quarn::Scheduler
