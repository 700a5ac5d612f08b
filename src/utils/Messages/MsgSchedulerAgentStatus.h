#pragma once

#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Build/BuildQueueStats.h"
#include "utils/Build/BuildSlot.h"
#include "utils/Build/MachineStats.h"
#include "utils/CacheEntry.h"
#include "utils/CacheOperation.h"
#include "utils/Messages/MsgBase.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Quarn::Utils::Messages
{
// One hand-over of a job to another agent as the initiating agent saw it end:
// the building agent's uuid, whether it delivered a result and, for a failure,
// whether the agent could not be reached at all (no connection, or no answer to
// a check while it built) and whether its compile failed ("compile_failed",
// until the initiating agent's own compile says the failure is the source's):
// each written only when true, absent means false.
struct HandOverReport
{
    std::string agentUuid;
    bool succeeded = false;
    bool unreachable = false;
    bool compileFailed = false;
    bool operator==(const HandOverReport& other) const
    {
        return agentUuid == other.agentUuid && succeeded == other.succeeded &&
               unreachable == other.unreachable && compileFailed == other.compileFailed;
    }
};
using HandOverReports = std::vector<HandOverReport>;

// What handing a job over costs the initiating agent, against building it on
// its own machine: the bytes of pre-processed input its own compiles get
// through per second, and per other agent (by uuid) the bytes per second its
// input files travelled there at (from the start of the send to the answer to
// the submission). 0 or absent: not measured yet.
struct HandOverRates
{
    double compileBytesPerSecond = 0.0;
    std::map<std::string, double> transferBytesPerSecond;
    bool empty() const { return compileBytesPerSecond <= 0.0 && transferBytesPerSecond.empty(); }
    bool operator==(const HandOverRates& other) const
    {
        return compileBytesPerSecond == other.compileBytesPerSecond &&
               transferBytesPerSecond == other.transferBytesPerSecond;
    }
};

// An agent's report on its status connection: its load, its slots, its queue,
// the jobs it offers for scheduling or is cancelling, the compile results newly
// in its cache and a cache operation it has carried out. The slots are the
// message's own copies; jobs and cache entries are shared with whoever else
// holds them.
class MsgSchedulerAgentStatus : public MsgBase
{
public:
    // The most jobs each of the two lists, and the most new cache entries, that
    // one status carries; a received status with more is refused whole.
    static constexpr std::size_t kMaxJobsPerList = 100;
    static constexpr std::size_t kMaxNewCacheEntries = 1000;

    // An empty identifier, zero statistics, no slots, jobs or entries, a default
    // cache operation.
    MsgSchedulerAgentStatus();
    MsgSchedulerAgentStatus(const AgentIdentifier& agentIdentifier, const MachineStats& systemStats,
                            const Build::BuildSlotVector& buildSlots, Poco::UInt32 buildQueueLength,
                            const Build::BuildQueueStats& buildQueueStats,
                            const Build::BuildJobMap& buildJobsForScheduling,
                            const Build::BuildJobMap& buildJobsForCancelling,
                            const CacheEntryMap& newCacheEntrys, const CacheOperation& cacheOperation);
    ~MsgSchedulerAgentStatus() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgSchedulerAgentStatus> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // The identifier, the machine statistics, the queue statistics and the cache
    // operation are optional; the slots, the queue length, both job arrays and
    // the cache entries are required. "build_slots_count" is not read.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual AgentIdentifier& getAgentIdentifier();
    virtual void setAgentIdentifier(const AgentIdentifier& agentIdentifier);
    virtual MachineStats getMachineStats() const;
    virtual void setMachineStats(const MachineStats& systemStats);
    virtual Build::BuildSlotVector& getBuildSlots();
    // Replaces the slots by copies of the given ones.
    virtual void setBuildSlots(const Build::BuildSlotVector& buildSlots);
    virtual Build::BuildJobMap& getBuildJobsForScheduling();
    // Replaces the entries by the given map's (the same jobs).
    virtual void setBuildJobsForScheduling(const Build::BuildJobMap& jobs);
    virtual Build::BuildJobMap& getBuildJobsForCancelling();
    virtual void setBuildJobsForCancelling(const Build::BuildJobMap& jobs);
    virtual Poco::UInt32 getNumBuildSlots() const;
    virtual Poco::UInt32 getBuildQueueLength() const;
    virtual Build::BuildQueueStats& getBuildQueueStats();
    virtual CacheEntryMap& getNewCacheEntrys();
    // Replaces the target's entries by copies of the message's, so that the two
    // share no entry.
    virtual void copyNewCacheEntrys(CacheEntryMap& target) const;
    virtual CacheOperation& getCacheOperation();
    virtual void setCacheOperation(const CacheOperation& cacheOperation);
    // The hand-overs to other agents that ended since the last status, oldest
    // first. Written only when there are some ("hand_overs"); a reader keeps
    // at most kMaxHandOvers of them and older agents ignore the key.
    virtual const HandOverReports& getHandOvers() const;
    virtual void setHandOvers(const HandOverReports& handOvers);
    // True while the agent refuses other agents' input files for want of space
    // in its work folder ("work_space_full", written only when true).
    virtual bool getWorkSpaceFull() const;
    virtual void setWorkSpaceFull(bool workSpaceFull);
    // What hand-overs cost the agent ("hand_over_rates", written only when it
    // measured something): a reader keeps at most kMaxTransferRates agents and
    // drops a rate that is not a finite number above 0; older agents ignore
    // the key, and a status without it reads as nothing measured.
    virtual const HandOverRates& getHandOverRates() const;
    virtual void setHandOverRates(const HandOverRates& rates);

    static constexpr size_t kMaxHandOvers = 100;
    static constexpr size_t kMaxTransferRates = 256;

private:
    AgentIdentifier agent_identifier;
    MachineStats system_stats;
    Build::BuildSlotVector build_slots;
    Poco::UInt32 build_queue_length = 0;
    Build::BuildQueueStats build_queue_stats;
    Build::BuildJobMap build_jobs_for_scheduling;
    Build::BuildJobMap build_jobs_for_cancelling;
    CacheEntryMap new_cache_entrys;
    CacheOperation cache_operation;
    HandOverReports hand_overs;
    bool work_space_full = false;
    HandOverRates hand_over_rates;
};
} // namespace Quarn::Utils::Messages
