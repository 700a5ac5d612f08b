#pragma once

// Reading and writing the shared records that messages carry in arrays: build
// jobs, cache entries and machine statistics.

#include "utils/Build/BuildJobMap.h"
#include "utils/Build/MachineStats.h"
#include "utils/CacheEntry.h"

#include <Poco/JSON/Object.h>

#include <string>

namespace Quarn::Utils::Messages::MsgRecordJson
{
// A required array: each element becomes a new job read from it, added to the
// map under its key.
void readBuildJobs(const Poco::JSON::Object::Ptr& object, const std::string& key, Build::BuildJobMap& jobs);

// A required array: each element becomes a new cache entry read from it,
// inserted under its key. An entry whose hashes form no key is left out; returns
// how many were.
unsigned readCacheEntries(const Poco::JSON::Object::Ptr& object, const std::string& key,
                          CacheEntryMap& entries);

// The eight keys of the statistics, with their exact types.
void writeMachineStats(Poco::JSON::Object& object, const MachineStats& stats);
// All eight keys are required.
void readMachineStats(const Poco::JSON::Object::Ptr& object, MachineStats& stats);
} // namespace Quarn::Utils::Messages::MsgRecordJson
