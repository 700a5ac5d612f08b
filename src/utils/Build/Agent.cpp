/*
 * Implements the agent record and the free functions over uuid-keyed agent maps. The accessors
 * guard every field except the slot vector with the object lock, and guard the slots with the
 * slots lock. snapshot, apply, toJSON and fromJSON need both locks; each takes the object lock
 * first and nests the slots lock inside it. Copying goes through a State value: snapshot fills it
 * under the source's read locks, and apply moves it in under the target's write locks.
 * machine_stats is not part of State. The map functions take no lock of their own, but each agent
 * accessor they call locks that agent.
 */
#include "utils/Build/Agent.h"

#include "utils/Build/ClusterRecordKeys.h"
#include "utils/LockedField.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils
{
namespace Keys = Build::Keys;

// Everything a copy carries over, taken from the source under its locks and
// applied to the target under its own, so that no two agents' locks are ever
// held together.
struct Agent::State
{
    // The same fields as the agent, except machine_stats and the two locks.
    AgentIdentifier agent_identifier;
    Poco::Timestamp last_seen;
    bool online = true;
    Build::BuildSlotVector build_slots;
    Poco::UInt32 build_queue_length = 0;
    Poco::UInt32 scheduling_queue_length = 0;
    Build::BuildEnvironmentMap build_environments;
    Build::BuildQueueStats build_queue_stats;
    CacheOperation notify_agent_cache_operation;
};

// Starts with no slots, no environments and zero queue lengths. It is online, and its last-seen
// time is the member default, which is the moment of construction.
Agent::Agent(const AgentIdentifier& identifier) : agent_identifier(identifier) {}

Agent::Agent(const AgentIdentifier& identifier, const Build::BuildEnvironmentMap& buildEnvironments,
             Poco::UInt32 numBuildSlots)
    : agent_identifier(identifier), build_environments(buildEnvironments)
{
    // Runs after the member initialisers, so the slots go into an empty vector: a count of 3 gives
    // slots numbered 0, 1 and 2.
    createBuildSlots(numBuildSlots);
}

Agent::Agent(const AgentIdentifier& identifier, const Build::BuildSlotVector& buildSlots)
    : agent_identifier(identifier)
{
    RankedRWLock::WriteGuard guard(slotsLock);
    // Copied through the same slot helper that getBuildSlots uses, rather than sharing the
    // caller's vector.
    Build::copyBuildSlots(buildSlots, build_slots);
}

Agent::Agent(const AgentIdentifier& identifier, Poco::UInt32 buildQueueLength,
             Poco::UInt32 schedulingQueueLength)
    : agent_identifier(identifier), build_queue_length(buildQueueLength),
      scheduling_queue_length(schedulingQueueLength)
{
}

Agent::Agent(const Poco::JSON::Object::Ptr& object)
{
    // Members start at their defaults and are then overwritten from the object. Anything fromJSON
    // throws leaves this constructor, so no agent is produced.
    fromJSON(object);
}

Agent::Agent(const Agent& other)
{
    // Members are default-built first and then replaced from the snapshot. machine_stats is not in
    // State and keeps its default value.
    apply(other.snapshot());
}

Agent& Agent::operator=(const Agent& other)
{
    // Self-assignment is skipped; it would only copy the slots in order to swap them back.
    if (this != &other)
        apply(other.snapshot());
    return *this;
}

Agent::~Agent() = default;

Agent::State Agent::snapshot() const
{
    State state;
    // A read lock on the object first, then the slots lock nested below it. Every two-lock method
    // in this file keeps that order.
    RankedRWLock::ReadGuard objectGuard(objectLock);
    state.agent_identifier = agent_identifier;
    state.last_seen = last_seen;
    state.online = online;
    {
        RankedRWLock::ReadGuard slotsGuard(slotsLock);
        // The slots are copied, not shared, so the State carries slot objects of its own.
        Build::copyBuildSlots(build_slots, state.build_slots);
    }
    state.build_queue_length = build_queue_length;
    state.scheduling_queue_length = scheduling_queue_length;
    state.build_environments = build_environments;
    state.build_queue_stats = build_queue_stats;
    state.notify_agent_cache_operation = notify_agent_cache_operation;
    return state;
}

void Agent::apply(State&& state)
{
    // Write locks in the same order as snapshot. The contents are taken by move and swap, so the
    // temporary State ends up holding this agent's old slots and environments. They are destroyed
    // with it after apply returns, once the locks are dropped.
    RankedRWLock::WriteGuard objectGuard(objectLock);
    agent_identifier = std::move(state.agent_identifier);
    last_seen = state.last_seen;
    online = state.online;
    {
        RankedRWLock::WriteGuard slotsGuard(slotsLock);
        build_slots.swap(state.build_slots);
    }
    build_queue_length = state.build_queue_length;
    scheduling_queue_length = state.scheduling_queue_length;
    build_environments.swap(state.build_environments);
    build_queue_stats = state.build_queue_stats;
    notify_agent_cache_operation = state.notify_agent_cache_operation;
}

AgentIdentifier Agent::getAgentIdentifier() const
{
    return readLocked(objectLock, agent_identifier);
}

void Agent::setAgentIdentifier(const AgentIdentifier& identifier)
{
    // Changing the uuid here does not re-key any map that holds this agent. findAgentInMap and
    // removeAgentFromMap given this agent then look under the new uuid, not the old key.
    writeLocked(objectLock, agent_identifier, identifier);
}

Poco::Timestamp Agent::getLastSeen() const
{
    return readLocked(objectLock, last_seen);
}

void Agent::setLastSeen(const Poco::Timestamp& timestamp)
{
    writeLocked(objectLock, last_seen, timestamp);
}

void Agent::updateLastSeenTimestamp()
{
    // Set to the current time under the write lock, so a concurrent getLastSeen sees either the
    // old time or the new one.
    RankedRWLock::WriteGuard guard(objectLock);
    last_seen.update();
}

bool Agent::isOnline() const
{
    return readLocked(objectLock, online);
}

void Agent::setOnline(bool value)
{
    writeLocked(objectLock, online, value);
}

void Agent::setMachineStats(const MachineStats& stats)
{
    // Neither toJSON nor copying carries these statistics.
    writeLocked(objectLock, machine_stats, stats);
}

Poco::Int32 Agent::assignBuildSlot(const std::string& buildJobUuid, const std::string& buildJobItemUuid,
                                   const Poco::Int32& buildType, const std::string& inputFileName,
                                   const std::string& requestedByAgentKey)
{
    // Takes only the slots lock: assigning and releasing touch no field under the object lock, so
    // they do not wait on readers of the identifier or statistics.
    RankedRWLock::WriteGuard guard(slotsLock);
    return Build::assignBuildSlot(build_slots, buildJobUuid, buildJobItemUuid, buildType, inputFileName,
                                  requestedByAgentKey);
}

Poco::Int32 Agent::releaseBuildSlot(const std::string& buildJobUuid, const std::string& buildJobItemUuid)
{
    RankedRWLock::WriteGuard guard(slotsLock);
    return Build::releaseBuildSlot(build_slots, buildJobUuid, buildJobItemUuid);
}

Build::BuildSlotVector Agent::getBuildSlots() const
{
    Build::BuildSlotVector copy;
    // A read lock, so several callers can copy at once while assign and release wait.
    RankedRWLock::ReadGuard guard(slotsLock);
    Build::copyBuildSlots(build_slots, copy);
    return copy;
}

void Agent::setBuildSlots(const Build::BuildSlotVector& slots)
{
    // Copied before the lock is taken: the argument may be another holder's
    // vector, and readers should not wait on the copying.
    Build::BuildSlotVector copy;
    Build::copyBuildSlots(slots, copy);
    RankedRWLock::WriteGuard guard(slotsLock);
    // The old slots move into `copy`. The guard was declared after `copy`, so it is released
    // first, and the old slots are destroyed outside the lock.
    build_slots.swap(copy);
}

Poco::UInt32 Agent::getNumBuildSlots() const
{
    RankedRWLock::ReadGuard guard(slotsLock);
    // Null entries count here, so this can exceed free plus busy.
    return static_cast<Poco::UInt32>(build_slots.size());
}

Poco::UInt32 Agent::countBuildSlots(bool busy) const
{
    Poco::UInt32 count = 0;
    RankedRWLock::ReadGuard guard(slotsLock);
    // A slot is busy when it holds a build job uuid; a null entry counts as neither free nor busy.
    // Example: slots with uuids "", "j1", "" plus a null entry give 2 free and 1 busy, while
    // getNumBuildSlots reports 4.
    for (const Build::BuildSlotPtr& slot : build_slots)
        if (slot && slot->getBuildJobUuid().empty() != busy)
            ++count;
    return count;
}

Poco::UInt32 Agent::getNumFreeBuildSlots() const
{
    return countBuildSlots(false);
}

Poco::UInt32 Agent::getNumBusyBuildSlots() const
{
    return countBuildSlots(true);
}

Build::BuildEnvironmentMap Agent::getBuildEnvironments() const
{
    return readLocked(objectLock, build_environments);
}

Poco::UInt32 Agent::getBuildQueueLength() const
{
    return readLocked(objectLock, build_queue_length);
}

void Agent::setBuildQueueLength(Poco::UInt32 length)
{
    writeLocked(objectLock, build_queue_length, length);
}

Build::BuildQueueStats Agent::getBuildQueueStats() const
{
    return readLocked(objectLock, build_queue_stats);
}

void Agent::setBuildQueueStats(const Build::BuildQueueStats& stats)
{
    writeLocked(objectLock, build_queue_stats, stats);
}

void Agent::addPendingQueueItem(bool local)
{
    // Read, increment and write happen under one write lock, so two concurrent calls raise the
    // count by two, for example pending 5 becomes 7.
    RankedRWLock::WriteGuard guard(objectLock);
    Build::BuildStageStats& counts = local ? build_queue_stats.getScheduledToLocalAgentStats()
                                           : build_queue_stats.getScheduledFromRemoteAgentStats();
    counts.setPending(counts.getPending() + 1);
}

Poco::UInt32 Agent::getSchedulingQueueLength() const
{
    return readLocked(objectLock, scheduling_queue_length);
}

void Agent::setSchedulingQueueLength(Poco::UInt32 length)
{
    writeLocked(objectLock, scheduling_queue_length, length);
}

CacheOperation Agent::getNotifyAgentCacheOperation() const
{
    return readLocked(objectLock, notify_agent_cache_operation);
}

void Agent::setNotifyAgentCacheOperation(const CacheOperation& operation)
{
    writeLocked(objectLock, notify_agent_cache_operation, operation);
}

void Agent::clearNotifyAgentCacheOperation()
{
    RankedRWLock::WriteGuard guard(objectLock);
    // Only the id changes; the operation's other fields stay as they were.
    notify_agent_cache_operation.setCacheOperationId(CacheOperationNone);
}

void Agent::toJSON(Poco::JSON::Object& object) const
{
    // The object lock is held for the whole write, with the slots lock nested inside it, so the
    // JSON reflects one consistent moment of the record.
    RankedRWLock::ReadGuard objectGuard(objectLock);

    Poco::JSON::Object::Ptr identifier = new Poco::JSON::Object();
    agent_identifier.toJSON(*identifier);
    object.set(Keys::AgentIdentifier, identifier);
    object.set(Keys::BuildQueueLength, build_queue_length);
    object.set(Keys::SchedulingQueueLength, scheduling_queue_length);
    {
        RankedRWLock::ReadGuard slotsGuard(slotsLock);
        object.set(Keys::BuildSlots, Build::buildSlotsToJSON(build_slots));
    }
    Poco::JSON::Object::Ptr stats = new Poco::JSON::Object();
    build_queue_stats.toJSON(*stats);
    object.set(Keys::BuildQueueStats, stats);

    Poco::JSON::Object::Ptr operation = new Poco::JSON::Object();
    notify_agent_cache_operation.toJSON(*operation);
    object.set(Keys::NotifyAgentCacheOperation, operation);
}

void Agent::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    // A null pointer fails this check before any lock is taken.
    poco_check_ptr(object);
    RankedRWLock::WriteGuard objectGuard(objectLock);

    // A missing nested object leaves the current identifier, statistics or operation in place. The
    // queue lengths must be present: getValue throws when a key is absent, and by then the
    // identifier may already have been replaced.
    if (Poco::JSON::Object::Ptr identifier = object->getObject(Keys::AgentIdentifier))
        agent_identifier = AgentIdentifier(identifier);
    build_queue_length = object->getValue<Poco::UInt32>(Keys::BuildQueueLength);
    scheduling_queue_length = object->getValue<Poco::UInt32>(Keys::SchedulingQueueLength);
    {
        RankedRWLock::WriteGuard slotsGuard(slotsLock);
        // The held slots are deleted before the array is read, under the slots lock nested in the
        // object lock.
        Build::deleteBuildSlots(build_slots);
        Build::buildSlotsFromJSON(object->getArray(Keys::BuildSlots), build_slots);
    }
    if (Poco::JSON::Object::Ptr stats = object->getObject(Keys::BuildQueueStats))
        build_queue_stats.fromJSON(stats);
    if (Poco::JSON::Object::Ptr operation = object->getObject(Keys::NotifyAgentCacheOperation))
        notify_agent_cache_operation.fromJSON(operation);
}

void Agent::createBuildSlots(Poco::UInt32 numBuildSlots)
{
    RankedRWLock::WriteGuard guard(slotsLock);
    // New slots are appended after any slots already held, and numbering starts at 0 on every
    // call.
    for (Poco::UInt32 number = 0; number < numBuildSlots; ++number)
        build_slots.push_back(std::make_shared<Build::BuildSlot>(number));
}

void addAgentToMap(AgentMap& map, const AgentPtr& agent)
{
    // Keyed by the uuid in the agent's identifier, read under that agent's lock. An agent already
    // stored under that uuid is released by the map.
    if (agent)
        map[getAgentUuid(*agent)] = agent;
}

AgentPtr findAgentInMap(const AgentMap& map, const std::string& uuid)
{
    AgentMap::const_iterator found = map.find(uuid);
    // Both a missing uuid and a stored null pointer give nullptr.
    return found == map.end() ? nullptr : found->second;
}

AgentPtr findAgentInMap(const AgentMap& map, const Agent& agent)
{
    return findAgentInMap(map, getAgentUuid(agent));
}

void removeAgentFromMap(AgentMap& map, const Agent& agent)
{
    AgentMap::iterator found = map.find(getAgentUuid(agent));
    // An entry that holds a null pointer is left in place.
    if (found != map.end() && found->second)
        map.erase(found);
}

namespace
{
AgentMap::const_iterator findByPeerAddress(const AgentMap& map, const std::string& peerIpAddress,
                                           Poco::UInt32 peerIpPort)
{
    // A linear scan in uuid order that copies each identifier under its agent's lock and skips
    // null entries.
    for (AgentMap::const_iterator entry = map.begin(); entry != map.end(); ++entry)
    {
        if (!entry->second)
            continue;
        AgentIdentifier identifier = entry->second->getAgentIdentifier();
        if (identifier.getPeerIpAddress() == peerIpAddress && identifier.getPeerIpPort() == peerIpPort)
            return entry;
    }
    return map.end();
}
} // namespace

AgentPtr findAgentByPeerAddress(const AgentMap& map, const std::string& peerIpAddress,
                                Poco::UInt32 peerIpPort)
{
    AgentMap::const_iterator found = findByPeerAddress(map, peerIpAddress, peerIpPort);
    return found == map.end() ? nullptr : found->second;
}

void removeAgentByPeerAddress(AgentMap& map, const std::string& peerIpAddress, Poco::UInt32 peerIpPort)
{
    AgentMap::const_iterator found = findByPeerAddress(map, peerIpAddress, peerIpPort);
    // Only the first match is erased: with two agents at the same address and port, the one with
    // the smaller uuid goes and the other stays.
    if (found != map.end())
        map.erase(found);
}

void clearAgentMap(AgentMap& map)
{
    map.clear();
}

void copyAgentMap(const AgentMap& source, AgentMap& target)
{
    // Built aside first, so that copying a map onto itself keeps its agents.
    AgentMap copy;
    // Each copy is keyed by its own identifier's uuid rather than the source key, and null entries
    // are dropped. After the swap, `copy` holds the old target agents, which are released when it
    // goes out of scope.
    for (const AgentMap::value_type& entry : source)
        if (entry.second)
            addAgentToMap(copy, std::make_shared<Agent>(*entry.second));
    target.swap(copy);
}

std::string getAgentUuid(const Agent& agent)
{
    // The identifier is copied under the agent's lock, and the uuid is then taken from that copy.
    return agent.getAgentIdentifier().getUuid();
}
} // namespace Quarn::Utils
