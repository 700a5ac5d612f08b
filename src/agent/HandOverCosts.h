#pragma once

// What handing a job over to each other agent costs this agent, against
// building it on its own machine, as the scheduler weighs it: the bytes per
// second its input files travelled to each agent (from the start of the send
// to the answer to the submission) and the bytes of pre-processed input its
// own compiles get through per second. Each figure follows its measurements
// (the newest weighs kNewestWeight) and is reported only while its last
// measurement is younger than kFreshSeconds, so that an agent whose link was
// slow once is tried again later. The times are given by the caller, so that
// the record itself never reads a clock.

#include "utils/Messages/MsgSchedulerAgentStatus.h"

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <map>
#include <mutex>
#include <string>

namespace Quarn::Agent
{
class HandOverCosts
{
public:
    static constexpr double kNewestWeight = 0.5;
    static constexpr Poco::Timestamp::TimeDiff kFreshSeconds = 600;
    // A measurement shorter than this counts as this long (a send the socket
    // buffer swallowed says little of the link).
    static constexpr double kShortestSeconds = 0.001;
    // At most this many agents are remembered; a measurement beyond them is dropped.
    static constexpr size_t kMaxAgents = 256;

    // An input file of `bytes` reached the agent in `seconds`. True when this
    // was the first figure of that agent. A send given up as slower than a
    // build here (`gaveUp`) replaces the figure: the link is that slow now,
    // however fast it was.
    bool noteTransfer(const std::string& agentUuid, Poco::UInt64 bytes, double seconds,
                      const Poco::Timestamp& now, bool gaveUp = false);
    // A compile of a pre-processed input of `bytes` on this machine took `seconds`.
    void noteCompile(Poco::UInt64 bytes, double seconds, const Poco::Timestamp& now);
    // The fresh figures at `now`.
    Utils::Messages::HandOverRates rates(const Poco::Timestamp& now) const;

private:
    struct Figure
    {
        double bytesPerSecond = 0.0;
        Poco::Timestamp measured;
    };
    static void follow(Figure& figure, Poco::UInt64 bytes, double seconds, const Poco::Timestamp& now);
    static bool isFresh(const Figure& figure, const Poco::Timestamp& now);

    mutable std::mutex mutex;
    Figure compile;
    std::map<std::string, Figure> transfers;
};
} // namespace Quarn::Agent
