#pragma once

// What sending a job from each initiating agent to each other agent costs,
// against building it on the initiating agent's own machine, as the initiating
// agents' statuses report it ("hand_over_rates"): per requester, the bytes of
// pre-processed input its compiles get through per second and the bytes per
// second its input files travelled to each agent. Both figures scale with the
// input's size, so a job costs more to send than to build at home whenever the
// transfer rate is below the compile rate, whatever its size. An agent that
// reports nothing (an older one, or one that measured nothing yet) sends
// everywhere.

#include "utils/Messages/MsgSchedulerAgentStatus.h"

#include <map>
#include <mutex>
#include <string>

namespace Quarn::Scheduler
{
class SendingCosts
{
public:
    // At most this many requesters are remembered; a report beyond them is dropped.
    static constexpr size_t kMaxRequesters = 4096;

    // The requester's latest figures replace its earlier ones.
    void update(const std::string& requesterUuid, const Utils::Messages::HandOverRates& rates);
    void forget(const std::string& requesterUuid);
    // True when both figures are known and the transfer to the agent is slower
    // than a compile at the requester.
    bool costsMoreThanHome(const std::string& requesterUuid, const std::string& agentUuid) const;

private:
    mutable std::mutex mutex;
    std::map<std::string, Utils::Messages::HandOverRates> byRequester;
};
} // namespace Quarn::Scheduler
