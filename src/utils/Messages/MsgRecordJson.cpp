/*
 * Converts the records that messages carry between their objects and Poco JSON. Each array reader
 * walks the named array through MsgJson::forEachObject, builds one new record from each element
 * and files it into the caller's map without emptying that map first. The statistics pair writes
 * and reads the eight MachineStats fields under the keys shared with the record, each field with
 * the same numeric type in both directions.
 */
#include "utils/Messages/MsgRecordJson.h"

#include "utils/JsonNumbers.h"
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"

namespace Quarn::Utils::Messages::MsgRecordJson
{
void readBuildJobs(const Poco::JSON::Object::Ptr& object, const std::string& key, Build::BuildJobMap& jobs)
{
    // Each job is passed to addBuildJobToMap, which decides how it is keyed and what happens to a
    // key already present.
    MsgJson::forEachObject(object, key,
                           [&jobs](const Poco::JSON::Object::Ptr& element)
                           { Build::addBuildJobToMap(jobs, std::make_shared<Build::BuildJob>(element)); });
}

unsigned readCacheEntries(const Poco::JSON::Object::Ptr& object, const std::string& key,
                          CacheEntryMap& entries)
{
    unsigned dropped = 0;
    MsgJson::forEachObject(object, key,
                           [&entries, &dropped](const Poco::JSON::Object::Ptr& element)
                           {
                               auto entry = std::make_shared<CacheEntry>(element);
                               // An empty key is counted and skipped instead of throwing, so the
                               // remaining elements of the array are still read.
                               if (entry->getKey().empty())
                                   ++dropped;
                               else
                                   insertCacheEntry(entries, entry);
                           });
    return dropped;
}

void writeMachineStats(Poco::JSON::Object& object, const MachineStats& stats)
{
    // Only the three double fields go through finiteJsonNumber; the byte counts and the core count
    // are integers and are set as they are.
    object.set(MsgKeys::CpuPercentage, finiteJsonNumber(stats.cpu_percentage));
    object.set(MsgKeys::VirtualMemoryTotalBytes, stats.virtual_memory_total_bytes);
    object.set(MsgKeys::VirtualMemoryInUseBytes, stats.virtual_memory_in_use_bytes);
    object.set(MsgKeys::VirtualMemoryInUsePercentage,
               finiteJsonNumber(stats.virtual_memory_in_use_percentage));
    object.set(MsgKeys::PhysicalMemoryTotalBytes, stats.physical_memory_total_bytes);
    object.set(MsgKeys::PhysicalMemoryInUseBytes, stats.physical_memory_in_use_bytes);
    object.set(MsgKeys::PhysicalMemoryInUsePercentage,
               finiteJsonNumber(stats.physical_memory_in_use_percentage));
    object.set(MsgKeys::NumberLogicalCores, stats.number_logical_cores);
}

void readMachineStats(const Poco::JSON::Object::Ptr& object, MachineStats& stats)
{
    // Fields are assigned one at a time, so if a read throws partway, the fields read before it
    // already hold their new values.
    stats.cpu_percentage = MsgJson::readValue<double>(object, MsgKeys::CpuPercentage);
    stats.virtual_memory_total_bytes =
        MsgJson::readValue<Poco::UInt64>(object, MsgKeys::VirtualMemoryTotalBytes);
    stats.virtual_memory_in_use_bytes =
        MsgJson::readValue<Poco::UInt64>(object, MsgKeys::VirtualMemoryInUseBytes);
    stats.virtual_memory_in_use_percentage =
        MsgJson::readValue<double>(object, MsgKeys::VirtualMemoryInUsePercentage);
    stats.physical_memory_total_bytes =
        MsgJson::readValue<Poco::UInt64>(object, MsgKeys::PhysicalMemoryTotalBytes);
    stats.physical_memory_in_use_bytes =
        MsgJson::readValue<Poco::UInt64>(object, MsgKeys::PhysicalMemoryInUseBytes);
    stats.physical_memory_in_use_percentage =
        MsgJson::readValue<double>(object, MsgKeys::PhysicalMemoryInUsePercentage);
    // The core count is read as UInt16, the type the field is written with.
    stats.number_logical_cores = MsgJson::readValue<Poco::UInt16>(object, MsgKeys::NumberLogicalCores);
}
} // namespace Quarn::Utils::Messages::MsgRecordJson
