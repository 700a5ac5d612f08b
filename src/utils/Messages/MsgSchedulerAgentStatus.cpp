/*
 * Writes and reads the status an agent sends to the scheduler at regular intervals: identifier,
 * machine statistics, build slots, queue length and statistics, two job lists, new cache entries
 * and a cache operation, plus optional hand-over reports, a work-space flag and hand-over rates.
 * On writing, every compiler-output string inside the job and cache records is cut to a bounded
 * part. On reading, each list is checked against its limit first, and a list that is too long
 * refuses the whole message with a RangeException. The hand-over rates, by contrast, are read
 * leniently, and any malformed part is dropped. The optional members are written only when set and
 * read as false or empty when absent.
 */
#include "utils/Messages/MsgSchedulerAgentStatus.h"

#include "utils/CacheConstants.h"
#include "utils/PeerText.h"

#include "utils/Logging.h"
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"
#include "utils/Messages/MsgRecordJson.h"
#include "utils/Messages/MsgTexts.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <algorithm>
#include <cmath>

namespace Quarn::Utils::Messages
{
namespace
{
// A list of the status longer than an agent sends refuses the whole message.
void requireAtMost(const Poco::JSON::Object::Ptr& object, const std::string& key, std::size_t most)
{
    // Poco's getArray returns null when the key is missing or not an array, so this check only
    // limits lists that are present; whether they must exist is left to the reads that follow.
    const Poco::JSON::Array::Ptr array = object->getArray(key);
    if (!array.isNull() && array->size() > most)
        throw Poco::RangeException(
            Poco::format(std::string(MsgTexts::ListTooLong), key, array->size(), most));
}

Poco::JSON::Object::Ptr handOverRatesToJSON(const HandOverRates& rates)
{
    Poco::JSON::Object::Ptr object = MsgJson::newObject();
    // A rate of 0 or below is left out; rateOf reads a missing rate back as 0, so a round trip
    // keeps "not measured".
    if (rates.compileBytesPerSecond > 0.0)
        object->set(MsgKeys::CompileBytesPerSecond, rates.compileBytesPerSecond);
    // The "transfers" array is always written, even when it is empty.
    Poco::JSON::Array::Ptr transfers = new Poco::JSON::Array;
    for (const auto& [agentUuid, bytesPerSecond] : rates.transferBytesPerSecond)
    {
        Poco::JSON::Object::Ptr entry = MsgJson::newObject();
        entry->set(MsgKeys::HandOverAgentUuid, agentUuid);
        entry->set(MsgKeys::BytesPerSecond, bytesPerSecond);
        transfers->add(entry);
    }
    object->set(MsgKeys::Transfers, transfers);
    return object;
}

// A rate is a finite number above 0; anything else reads as not measured.
double rateOf(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    // A null object, a missing key, a non-numeric value, NaN, infinity, 0 and negative numbers all
    // give 0.0. For example, "bytes_per_second": -5 and "bytes_per_second": "fast" both read as
    // 0.0.
    if (object.isNull() || !object->has(key))
        return 0.0;
    const Poco::Dynamic::Var value = object->get(key);
    if (!value.isNumeric())
        return 0.0;
    const double rate = value.convert<double>();
    return std::isfinite(rate) && rate > 0.0 ? rate : 0.0;
}

// Lenient: the rates only steer the scheduling, so a malformed part is dropped
// rather than the status refused.
HandOverRates handOverRatesFromJSON(const Poco::JSON::Object::Ptr& object)
{
    HandOverRates rates;
    if (object.isNull())
        return rates;
    rates.compileBytesPerSecond = rateOf(object, MsgKeys::CompileBytesPerSecond);
    const Poco::JSON::Array::Ptr transfers = object->getArray(MsgKeys::Transfers);
    // The cap counts the agents stored, not the entries read: skipped entries and repeats of an
    // agent already stored do not use it up.
    for (unsigned int i = 0; !transfers.isNull() && i < transfers->size() &&
                             rates.transferBytesPerSecond.size() < MsgSchedulerAgentStatus::kMaxTransferRates;
         ++i)
    {
        // getObject gives null for an element that is not an object, and such an element is
        // skipped along with those lacking a string "agent_uuid".
        const Poco::JSON::Object::Ptr entry = transfers->getObject(i);
        if (entry.isNull() || !entry->has(MsgKeys::HandOverAgentUuid) ||
            !entry->get(MsgKeys::HandOverAgentUuid).isString())
            continue;
        const double rate = rateOf(entry, MsgKeys::BytesPerSecond);
        if (rate > 0.0)
            rates.transferBytesPerSecond[entry->getValue<std::string>(MsgKeys::HandOverAgentUuid)] = rate;
    }
    return rates;
}
} // namespace

MsgSchedulerAgentStatus::MsgSchedulerAgentStatus() : MsgBase(MsgNames::SchedulerAgentStatus) {}

MsgSchedulerAgentStatus::MsgSchedulerAgentStatus(
    const AgentIdentifier& agentIdentifier, const MachineStats& systemStats,
    const Build::BuildSlotVector& buildSlots, Poco::UInt32 buildQueueLength,
    const Build::BuildQueueStats& buildQueueStats, const Build::BuildJobMap& buildJobsForScheduling,
    const Build::BuildJobMap& buildJobsForCancelling, const CacheEntryMap& newCacheEntrys,
    const CacheOperation& cacheOperation)
    : MsgBase(MsgNames::SchedulerAgentStatus), agent_identifier(agentIdentifier), system_stats(systemStats),
      build_queue_length(buildQueueLength), build_queue_stats(buildQueueStats),
      build_jobs_for_scheduling(buildJobsForScheduling), build_jobs_for_cancelling(buildJobsForCancelling),
      new_cache_entrys(newCacheEntrys), cache_operation(cacheOperation)
{
    // The slots are filled through copyBuildSlots, the same path setBuildSlots uses, rather than
    // copied in the member initialiser list.
    Build::copyBuildSlots(buildSlots, build_slots);
}

MsgSchedulerAgentStatus::~MsgSchedulerAgentStatus() = default;

const std::string& MsgSchedulerAgentStatus::messageName()
{
    return MsgNames::SchedulerAgentStatus;
}

std::unique_ptr<MsgSchedulerAgentStatus>
MsgSchedulerAgentStatus::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgSchedulerAgentStatus>(object);
}

namespace
{
// Compiler outputs (of jobs and cache entries) stay with the agent: a status
// carries the first kStatusOutputBytes of each and a line saying how much was
// left out, so that no output can make it longer than its kind's limit. What
// the scheduler keeps of the records needs no more.
constexpr std::size_t kStatusOutputBytes = 256;

// Walks a JSON value recursively. In every object it meets, a string under CacheText::kBuildOutput
// is replaced by its bounded part; then each member, and each element of either kind of array, is
// walked in turn. Other types are left alone.
void cutOutputs(const Poco::Dynamic::Var& value)
{
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
    {
        Poco::JSON::Object::Ptr object = value.extract<Poco::JSON::Object::Ptr>();
        // A non-string output value is left as it is, and so is an object without one.
        if (object->has(CacheText::kBuildOutput) && object->get(CacheText::kBuildOutput).isString())
            object->set(
                CacheText::kBuildOutput,
                boundedPart(object->getValue<std::string>(CacheText::kBuildOutput), kStatusOutputBytes));
        // The cut output is now a string, so walking it again changes nothing; the depth of the
        // recursion follows the nesting of the JSON.
        for (const auto& member : *object)
            cutOutputs(member.second);
    }
    else if (value.type() == typeid(Poco::JSON::Array::Ptr))
    {
        for (const Poco::Dynamic::Var& element : *value.extract<Poco::JSON::Array::Ptr>())
            cutOutputs(element);
    }
    else if (value.type() == typeid(Poco::Dynamic::Array))
    {
        for (const Poco::Dynamic::Var& element : value.extract<Poco::Dynamic::Array>())
            cutOutputs(element);
    }
}

Poco::Dynamic::Array withCutOutputs(Poco::Dynamic::Array records)
{
    // The objects are reached through shared Ptrs, so cutting changes the objects inside this
    // array in place; the array itself is returned by value.
    for (const Poco::Dynamic::Var& record : records)
        cutOutputs(record);
    return records;
}
} // namespace

void MsgSchedulerAgentStatus::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    MsgJson::setRecord(object, MsgKeys::AgentIdentifier, agent_identifier);
    MsgJson::setObject(object, MsgKeys::SystemStats,
                       [this](Poco::JSON::Object& stats)
                       { MsgRecordJson::writeMachineStats(stats, system_stats); });
    Poco::JSON::Array::Ptr slots = Build::buildSlotsToJSON(build_slots);
    object.set(MsgKeys::BuildSlots, slots);
    // The count is taken from the serialised array, so it always equals the number of elements
    // written under "build_slots".
    object.set(MsgKeys::BuildSlotsCount, static_cast<Poco::UInt32>(slots->size()));
    object.set(MsgKeys::BuildQueueLength, build_queue_length);
    MsgJson::setRecord(object, MsgKeys::BuildQueueStats, build_queue_stats);
    // Outputs are cut only here, when writing; the agent's own records keep their full outputs.
    object.set(MsgKeys::BuildJobsForScheduling,
               withCutOutputs(MsgJson::recordArray(build_jobs_for_scheduling)));
    object.set(MsgKeys::BuildJobsForCancelling,
               withCutOutputs(MsgJson::recordArray(build_jobs_for_cancelling)));
    object.set(MsgKeys::NewCacheEntrys, withCutOutputs(MsgJson::recordArray(new_cache_entrys)));
    MsgJson::setRecord(object, MsgKeys::CacheOperation, cache_operation);
    // The report list is written only when it has entries, and the unreachable and compile-failed
    // flags only when true; fromJSON reads each absent one as false or empty.
    if (!hand_overs.empty())
        object.set(MsgKeys::HandOvers,
                   MsgJson::toArray(hand_overs,
                                    [](const HandOverReport& report)
                                    {
                                        Poco::JSON::Object::Ptr entry = MsgJson::newObject();
                                        entry->set(MsgKeys::HandOverAgentUuid, report.agentUuid);
                                        entry->set(MsgKeys::HandOverSucceeded, report.succeeded);
                                        if (report.unreachable)
                                            entry->set(MsgKeys::HandOverUnreachable, true);
                                        if (report.compileFailed)
                                            entry->set(MsgKeys::HandOverCompileFailed, true);
                                        return entry;
                                    }));
    if (work_space_full)
        object.set(MsgKeys::WorkSpaceFull, true);
    if (!hand_over_rates.empty())
        object.set(MsgKeys::HandOverRates, handOverRatesToJSON(hand_over_rates));
}

void MsgSchedulerAgentStatus::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    // The identifier is read before the lists because the dropped-entries warning below logs its
    // hostname and uuid.
    MsgJson::readOptionalRecord(object, MsgKeys::AgentIdentifier, agent_identifier);
    Poco::JSON::Object::Ptr stats = MsgJson::optionalObject(object, MsgKeys::SystemStats);
    // When "system_stats" is absent, system_stats keeps whatever it held before.
    if (!stats.isNull())
        MsgRecordJson::readMachineStats(stats, system_stats);
    // The old slots are removed through deleteBuildSlots before the array is read in, so a reused
    // message does not keep them.
    Build::deleteBuildSlots(build_slots);
    Build::buildSlotsFromJSON(MsgJson::readArray(object, MsgKeys::BuildSlots), build_slots);
    build_queue_length = MsgJson::readValue<Poco::UInt32>(object, MsgKeys::BuildQueueLength);
    MsgJson::readOptionalRecord(object, MsgKeys::BuildQueueStats, build_queue_stats);
    // All three limits are checked before any list is parsed, so an oversized status throws before
    // a single job or cache entry is built.
    requireAtMost(object, MsgKeys::BuildJobsForScheduling, kMaxJobsPerList);
    requireAtMost(object, MsgKeys::BuildJobsForCancelling, kMaxJobsPerList);
    requireAtMost(object, MsgKeys::NewCacheEntrys, kMaxNewCacheEntries);
    // The reads add to whatever these maps already hold; fromJSON does not empty them here.
    MsgRecordJson::readBuildJobs(object, MsgKeys::BuildJobsForScheduling, build_jobs_for_scheduling);
    MsgRecordJson::readBuildJobs(object, MsgKeys::BuildJobsForCancelling, build_jobs_for_cancelling);
    const unsigned dropped =
        MsgRecordJson::readCacheEntries(object, MsgKeys::NewCacheEntrys, new_cache_entrys);
    // Dropped entries only cause a warning; the hostname and uuid are escaped before they reach
    // the log.
    if (dropped > 0)
        QUARN_LOG_WARNING(MsgTexts::DroppedCacheEntries, dropped,
                          escapedForLog(agent_identifier.getHostname()),
                          escapedForLog(agent_identifier.getUuid()));
    MsgJson::readOptionalRecord(object, MsgKeys::CacheOperation, cache_operation);
    // Unlike the job lists, reports beyond kMaxHandOvers are silently ignored rather than refusing
    // the message.
    hand_overs.clear();
    if (object->isArray(MsgKeys::HandOvers))
    {
        Poco::JSON::Array::Ptr array = MsgJson::readArray(object, MsgKeys::HandOvers);
        for (unsigned int i = 0; i < array->size() && hand_overs.size() < kMaxHandOvers; ++i)
        {
            // Each report must have "agent_uuid" and "succeeded"; the two flags are read only when
            // present, and an absent flag counts as false.
            Poco::JSON::Object::Ptr entry = MsgJson::objectAt(array, i);
            hand_overs.push_back({MsgJson::readValue<std::string>(entry, MsgKeys::HandOverAgentUuid),
                                  MsgJson::readValue<bool>(entry, MsgKeys::HandOverSucceeded),
                                  entry->has(MsgKeys::HandOverUnreachable) &&
                                      MsgJson::readValue<bool>(entry, MsgKeys::HandOverUnreachable),
                                  entry->has(MsgKeys::HandOverCompileFailed) &&
                                      MsgJson::readValue<bool>(entry, MsgKeys::HandOverCompileFailed)});
        }
    }
    // Short-circuit evaluation means an absent key gives false without reading it.
    work_space_full =
        object->has(MsgKeys::WorkSpaceFull) && MsgJson::readValue<bool>(object, MsgKeys::WorkSpaceFull);
    // When the rates object is absent or null, handOverRatesFromJSON returns the default rates.
    hand_over_rates = handOverRatesFromJSON(MsgJson::optionalObject(object, MsgKeys::HandOverRates));
}

AgentIdentifier& MsgSchedulerAgentStatus::getAgentIdentifier()
{
    return agent_identifier;
}

void MsgSchedulerAgentStatus::setAgentIdentifier(const AgentIdentifier& agentIdentifier)
{
    agent_identifier = agentIdentifier;
}

MachineStats MsgSchedulerAgentStatus::getMachineStats() const
{
    return system_stats;
}

void MsgSchedulerAgentStatus::setMachineStats(const MachineStats& systemStats)
{
    system_stats = systemStats;
}

Build::BuildSlotVector& MsgSchedulerAgentStatus::getBuildSlots()
{
    return build_slots;
}

void MsgSchedulerAgentStatus::setBuildSlots(const Build::BuildSlotVector& buildSlots)
{
    Build::copyBuildSlots(buildSlots, build_slots);
}

Build::BuildJobMap& MsgSchedulerAgentStatus::getBuildJobsForScheduling()
{
    return build_jobs_for_scheduling;
}

void MsgSchedulerAgentStatus::setBuildJobsForScheduling(const Build::BuildJobMap& jobs)
{
    build_jobs_for_scheduling = jobs;
}

Build::BuildJobMap& MsgSchedulerAgentStatus::getBuildJobsForCancelling()
{
    return build_jobs_for_cancelling;
}

void MsgSchedulerAgentStatus::setBuildJobsForCancelling(const Build::BuildJobMap& jobs)
{
    build_jobs_for_cancelling = jobs;
}

Poco::UInt32 MsgSchedulerAgentStatus::getNumBuildSlots() const
{
    // The count comes from the vector, so it follows whatever setBuildSlots or fromJSON last put
    // there.
    return static_cast<Poco::UInt32>(build_slots.size());
}

Poco::UInt32 MsgSchedulerAgentStatus::getBuildQueueLength() const
{
    return build_queue_length;
}

Build::BuildQueueStats& MsgSchedulerAgentStatus::getBuildQueueStats()
{
    return build_queue_stats;
}

CacheEntryMap& MsgSchedulerAgentStatus::getNewCacheEntrys()
{
    return new_cache_entrys;
}

void MsgSchedulerAgentStatus::copyNewCacheEntrys(CacheEntryMap& target) const
{
    // Fills the caller's map through copyCacheEntryMap instead of returning the message's own map.
    copyCacheEntryMap(new_cache_entrys, target);
}

CacheOperation& MsgSchedulerAgentStatus::getCacheOperation()
{
    return cache_operation;
}

void MsgSchedulerAgentStatus::setCacheOperation(const CacheOperation& cacheOperation)
{
    cache_operation = cacheOperation;
}

const HandOverRates& MsgSchedulerAgentStatus::getHandOverRates() const
{
    return hand_over_rates;
}

void MsgSchedulerAgentStatus::setHandOverRates(const HandOverRates& rates)
{
    hand_over_rates = rates;
}

const HandOverReports& MsgSchedulerAgentStatus::getHandOvers() const
{
    return hand_overs;
}

void MsgSchedulerAgentStatus::setHandOvers(const HandOverReports& handOvers)
{
    // Keeps only the first kMaxHandOvers reports, the same cap fromJSON applies. For example, with
    // a cap of 2, reports A, B and C leave A and B.
    hand_overs.assign(handOvers.begin(), handOvers.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(handOvers.size(), kMaxHandOvers)));
}

bool MsgSchedulerAgentStatus::getWorkSpaceFull() const
{
    return work_space_full;
}

void MsgSchedulerAgentStatus::setWorkSpaceFull(bool value)
{
    work_space_full = value;
}
} // namespace Quarn::Utils::Messages
