#pragma once

#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildQueueStats.h"
#include "utils/Build/BuildSlot.h"
#include "utils/Build/MachineStats.h"
#include "utils/CacheOperation.h"

#include "utils/RankedRWLock.h"
#include <Poco/JSON/Object.h>

#include <Poco/RWLock.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <map>
#include <memory>
#include <string>

namespace Quarn::Utils
{
// The scheduler's record of one registered agent, also rebuilt by the monitor
// from the agents list. Connection threads read it while status handlers replace
// its slots and statistics, so every getter returns a copy taken under the lock.
// The build environments of its registration are shared with the agent's copies
// and with whoever else holds them. Two locks: the object lock guards everything but the slots, the slots
// lock the slot vector; when both are held, the object lock is taken first.
class Agent
{
public:
    explicit Agent(const AgentIdentifier& identifier);
    // The form used at registration: n free slots numbered 0 to n-1.
    Agent(const AgentIdentifier& identifier, const Build::BuildEnvironmentMap& buildEnvironments,
          Poco::UInt32 numBuildSlots);
    Agent(const AgentIdentifier& identifier, const Build::BuildSlotVector& buildSlots);
    Agent(const AgentIdentifier& identifier, Poco::UInt32 buildQueueLength,
          Poco::UInt32 schedulingQueueLength);
    explicit Agent(const Poco::JSON::Object::Ptr& object);
    // Copies everything but the machine statistics: a copy starts with zero
    // statistics, an assigned record keeps its own. Slots are copied deeply, build
    // environments shared.
    Agent(const Agent& other);
    Agent& operator=(const Agent& other);
    virtual ~Agent();

    virtual AgentIdentifier getAgentIdentifier() const;
    virtual void setAgentIdentifier(const AgentIdentifier& identifier);
    virtual Poco::Timestamp getLastSeen() const;
    virtual void setLastSeen(const Poco::Timestamp& timestamp);
    virtual void updateLastSeenTimestamp();
    virtual bool isOnline() const;
    virtual void setOnline(bool online);
    virtual void setMachineStats(const MachineStats& stats);
    // The index of the slot that holds the pair, or -1 when no slot is free.
    virtual Poco::Int32 assignBuildSlot(const std::string& buildJobUuid, const std::string& buildJobItemUuid,
                                        const Poco::Int32& buildType, const std::string& inputFileName,
                                        const std::string& requestedByAgentKey);
    // Empties the slot that holds the pair; its index, or -1.
    virtual Poco::Int32 releaseBuildSlot(const std::string& buildJobUuid,
                                         const std::string& buildJobItemUuid);
    // A copy of the slots: new slot objects that the caller holds alone.
    virtual Build::BuildSlotVector getBuildSlots() const;
    virtual void setBuildSlots(const Build::BuildSlotVector& slots);
    virtual Poco::UInt32 getNumBuildSlots() const;
    virtual Poco::UInt32 getNumFreeBuildSlots() const;
    virtual Poco::UInt32 getNumBusyBuildSlots() const;
    virtual Build::BuildEnvironmentMap getBuildEnvironments() const;
    virtual Poco::UInt32 getBuildQueueLength() const;
    virtual void setBuildQueueLength(Poco::UInt32 length);
    virtual Build::BuildQueueStats getBuildQueueStats() const;
    virtual void setBuildQueueStats(const Build::BuildQueueStats& stats);
    // One more item pending in the queue (scheduled to the agent by itself when
    // `local`, else from another agent), in one step under the record's lock.
    void addPendingQueueItem(bool local);
    virtual Poco::UInt32 getSchedulingQueueLength() const;
    virtual void setSchedulingQueueLength(Poco::UInt32 length);
    virtual CacheOperation getNotifyAgentCacheOperation() const;
    virtual void setNotifyAgentCacheOperation(const CacheOperation& operation);
    // Sets the held operation's id to 0 ("none").
    virtual void clearNotifyAgentCacheOperation();

    // Writes the identifier, the queue lengths, the slots, the statistics and the
    // waiting cache operation; the online flag, the last-seen time, the machine
    // statistics and the build environments are not part of the JSON form.
    virtual void toJSON(Poco::JSON::Object& object) const;
    // "agent_identifier", "build_queue_stats" and "notify_agent_cache_operation"
    // are optional; the queue lengths and "build_slots" are required. The held
    // slots are dropped before "build_slots" is read.
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);
    // Appends n free slots numbered 0 to n-1.
    virtual void createBuildSlots(Poco::UInt32 numBuildSlots);

private:
    struct State;
    State snapshot() const;
    void apply(State&& state);
    Poco::UInt32 countBuildSlots(bool busy) const;

    AgentIdentifier agent_identifier;
    Poco::Timestamp last_seen;
    bool online = true;
    MachineStats machine_stats;
    Build::BuildSlotVector build_slots;
    mutable RankedRWLock slotsLock{LockOrder::AgentSlots};
    Build::BuildEnvironmentMap build_environments;
    Poco::UInt32 build_queue_length = 0;
    Poco::UInt32 scheduling_queue_length = 0;
    Build::BuildQueueStats build_queue_stats;
    CacheOperation notify_agent_cache_operation;
    mutable RankedRWLock objectLock{LockOrder::AgentObject};
};

// Agent maps, keyed by the agent's uuid. The map shares its agents: removing or
// clearing releases them, so a connection that still holds an agent keeps it.
// The functions take no lock; the map's holder serialises the calls.
using AgentPtr = std::shared_ptr<Agent>;
using AgentMap = std::map<std::string, AgentPtr>;

// Stores the agent under its uuid, replacing whatever was stored there. A null
// agent is ignored.
void addAgentToMap(AgentMap& map, const AgentPtr& agent);
AgentPtr findAgentInMap(const AgentMap& map, const std::string& uuid);
AgentPtr findAgentInMap(const AgentMap& map, const Agent& agent);
void removeAgentFromMap(AgentMap& map, const Agent& agent);
// The first agent, in uuid order, whose peer address and port are those given.
AgentPtr findAgentByPeerAddress(const AgentMap& map, const std::string& peerIpAddress,
                                Poco::UInt32 peerIpPort);
void removeAgentByPeerAddress(AgentMap& map, const std::string& peerIpAddress, Poco::UInt32 peerIpPort);
void clearAgentMap(AgentMap& map);
// Replaces the target's agents by copies of the source's, each under its uuid.
void copyAgentMap(const AgentMap& source, AgentMap& target);
std::string getAgentUuid(const Agent& agent);
} // namespace Quarn::Utils
