#pragma once

#include "utils/Build/Agent.h"
#include "utils/Build/SchedulerInfo.h"

namespace Quarn::Monitor
{
// Who hears what the scheduler status client learns: the main window, through a
// relay that carries the calls over to the GUI thread. The status thread calls
// these; stopping the client calls onSchedulerDisconnected on the stopping thread.
class SchedulerClientListener
{
public:
    virtual ~SchedulerClientListener() = default;
    // The agents are the listener's own copies.
    virtual void onSchedulerUpdate(const Utils::AgentMap& agents,
                                   const Utils::Build::SchedulerInfo& info) = 0;
    virtual void onSchedulerDisconnected() = 0;
};
} // namespace Quarn::Monitor
