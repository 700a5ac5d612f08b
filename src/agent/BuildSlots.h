#pragma once

// This agent's build slots, and the one lock over them: which job item holds
// each slot, how many slots the agent contributes, and how many of the hook's
// running pre-processings wait without one. A compile or a pre-processing runs
// only in a slot; a slot kept busy beyond a smaller count goes once it is
// freed.
//
// Lock order: the slot lock ranks after the Builder's list lock
// (LockOrder::Slots); under it only the slots' own locks are taken.

#include "utils/Build/BuildSlot.h"

#include "utils/RankedRWLock.h"

#include <Poco/RWLock.h>
#include <Poco/Types.h>

#include <atomic>
#include <string>

namespace Quarn::Agent
{
class BuildSlots
{
public:
    // `count` free slots (none until resize when 0).
    explicit BuildSlots(Poco::UInt32 count = 0);
    BuildSlots(const BuildSlots&) = delete;
    BuildSlots& operator=(const BuildSlots&) = delete;

    // The slot the item holds, else a free one within the count; -1 when none is free.
    Poco::Int32 assign(const std::string& jobUuid, const std::string& itemUuid, Poco::Int32 buildType,
                       const std::string& inputFileName, const std::string& requestingAgentKey);
    // The slot the item holds, else a free one unless the free ones within the
    // count are owed to the pre-processings that run without a slot; -1 then.
    Poco::Int32 assignUnlessOwed(const std::string& jobUuid, const std::string& itemUuid,
                                 Poco::Int32 buildType, const std::string& inputFileName,
                                 const std::string& requestingAgentKey);
    // Whether a compile would find a slot now (assignUnlessOwed).
    bool hasFreeForCompile();
    // Frees the item's slot; true when it held one.
    bool release(const std::string& jobUuid, const std::string& itemUuid);
    bool releaseAt(Poco::Int32 index);
    // The slot the item holds, or -1.
    Poco::Int32 find(const std::string& jobUuid, const std::string& itemUuid);
    // New slots for the count; the slots of items running stay theirs and busy.
    void resize(Poco::UInt32 count);
    // With `deep`, copies; otherwise the slots themselves.
    Utils::Build::BuildSlotVector get(bool deep);
    Poco::UInt32 count() const { return number.load(); }
    // The hook's running pre-processings without a slot, as the last dispatch pass counted them.
    void setPreProcessingsWithoutSlot(Poco::UInt32 count) { withoutSlot = count; }

private:
    void create();
    // The free slots within the count beyond those owed to pre-processings; the caller holds the lock.
    Poco::UInt32 freeNotOwed() const;
    // New slots for the count, keeping the busy ones; the caller holds the write lock.
    void replace(Poco::UInt32 count);
    // Drops the free slots at the end beyond the count; the caller holds the write lock.
    void trim();

    Utils::Build::BuildSlotVector slots;
    std::atomic<Poco::UInt32> number{0};
    std::atomic<Poco::UInt32> withoutSlot{0};
    Utils::RankedRWLock lock{Utils::LockOrder::Slots};
};
} // namespace Quarn::Agent
