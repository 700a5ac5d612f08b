/*
 * Keeps the agent's build slots under one ranked read-write lock. Assign and resize change the
 * list under the write lock, while lookups, releases and snapshots take only the read lock. A slot
 * counts as free when its pointer is null or it holds no job uuid. Slots past `number` exist only
 * while a busy slot outlives a shrink, and trim drops them from the end once they are freed.
 * Compiles go through assignUnlessOwed, which first sets aside the free slots owed to
 * pre-processings that are waiting without one.
 */
#include "agent/BuildSlots.h"

namespace Quarn::Agent
{

using namespace Utils::Build;

namespace
{
bool isFree(const BuildSlotPtr& slot)
{
    return !slot || slot->getBuildJobUuid().empty();
}
} // namespace

BuildSlots::BuildSlots(Poco::UInt32 count) : number(count)
{
    create();
}

Poco::Int32 BuildSlots::assign(const std::string& jobUuid, const std::string& itemUuid, Poco::Int32 buildType,
                               const std::string& inputFileName, const std::string& requestingAgentKey)
{
    Utils::RankedRWLock::WriteGuard guard(lock);
    // An item that already holds a slot gets the same index back, so a repeated assign never takes
    // a second slot.
    const Poco::Int32 held = findBuildSlotIndex(slots, jobUuid, itemUuid);
    if (held != -1)
        return held;
    trim();
    // No new item takes a slot beyond the count.
    const Poco::Int32 free = findFreeBuildSlotIndex(slots);
    // A free index at or past the count can remain when a busy slot sits after it. For example,
    // with count 2 and slots 0 to 3, where 2 is free and 3 is busy, trim keeps both, and index 2
    // must be refused here.
    if (free == -1 || static_cast<Poco::UInt32>(free) >= number)
        return -1;
    return Utils::Build::assignBuildSlot(slots, jobUuid, itemUuid, buildType, inputFileName,
                                         requestingAgentKey);
}

Poco::Int32 BuildSlots::assignUnlessOwed(const std::string& jobUuid, const std::string& itemUuid,
                                         Poco::Int32 buildType, const std::string& inputFileName,
                                         const std::string& requestingAgentKey)
{
    {
        Utils::RankedRWLock::ReadGuard guard(lock);
        const Poco::Int32 held = findBuildSlotIndex(slots, jobUuid, itemUuid);
        if (held != -1)
            return held;
        // When every free slot within the count is owed, this refuses without the write lock.
        // Otherwise assign rechecks the held and free slots under its own write lock.
        if (freeNotOwed() == 0)
            return -1;
    }
    return assign(jobUuid, itemUuid, buildType, inputFileName, requestingAgentKey);
}

bool BuildSlots::hasFreeForCompile()
{
    Utils::RankedRWLock::ReadGuard guard(lock);
    return freeNotOwed() > 0;
}

Poco::UInt32 BuildSlots::freeNotOwed() const
{
    Poco::UInt32 free = 0;
    // Only indexes below the count are counted, so a freed slot left past a shrink is never
    // offered.
    for (size_t index = 0; index < slots.size() && index < number; ++index)
        if (isFree(slots[index]))
            ++free;
    const Poco::UInt32 owed = withoutSlot.load();
    // With 3 free and 5 owed this gives 0 rather than letting the unsigned subtraction wrap.
    return free > owed ? free - owed : 0;
}

bool BuildSlots::release(const std::string& jobUuid, const std::string& itemUuid)
{
    bool released = false;
    {
        Utils::RankedRWLock::ReadGuard guard(lock);
        released = Utils::Build::releaseBuildSlot(slots, jobUuid, itemUuid) != -1;
        // Trim needs the write lock, so it is taken only when slots past the count exist. The read
        // lock is left first because it cannot be upgraded.
        if (slots.size() <= number)
            return released;
    }
    Utils::RankedRWLock::WriteGuard guard(lock);
    trim();
    return released;
}

void BuildSlots::trim()
{
    // Slots kept busy beyond a smaller count go once they are freed.
    while (slots.size() > number && isFree(slots.back()))
        slots.pop_back();
}

bool BuildSlots::releaseAt(Poco::Int32 index)
{
    // Rejected before the cast, which would turn a negative index into a huge unsigned one.
    if (index < 0)
        return false;
    Utils::RankedRWLock::ReadGuard guard(lock);
    return Utils::Build::releaseBuildSlotAt(slots, static_cast<Poco::UInt32>(index));
}

Poco::Int32 BuildSlots::find(const std::string& jobUuid, const std::string& itemUuid)
{
    Utils::RankedRWLock::ReadGuard guard(lock);
    return findBuildSlotIndex(slots, jobUuid, itemUuid);
}

void BuildSlots::create()
{
    for (Poco::UInt32 index = 0; index < number; ++index)
        slots.push_back(std::make_shared<BuildSlot>(index));
}

void BuildSlots::replace(Poco::UInt32 count)
{
    BuildSlotVector busy;
    for (const BuildSlotPtr& slot : slots)
        if (!isFree(slot))
            busy.push_back(slot);
    slots.clear();
    number = count;
    create();
    // A busy slot keeps its number when the new list has it, else takes the
    // first free one, else stands beyond the count until it is freed.
    for (const BuildSlotPtr& slot : busy)
    {
        Poco::Int32 index = static_cast<Poco::Int32>(slot->getSlotNumber());
        // On a shrink from 4 to 2, a busy slot numbered 3 is past the list, so it takes the first
        // free index. With none free it is appended at index 2, past the count.
        if (static_cast<size_t>(index) >= slots.size() || !isFree(slots[static_cast<size_t>(index)]))
            index = findFreeBuildSlotIndex(slots);
        if (index == -1)
            index = static_cast<Poco::Int32>(slots.size());
        slot->setSlotNumber(static_cast<Poco::UInt32>(index));
        insertBuildSlot(slots, slot);
    }
}

void BuildSlots::resize(Poco::UInt32 count)
{
    Utils::RankedRWLock::WriteGuard guard(lock);
    replace(count);
}

BuildSlotVector BuildSlots::get(bool deep)
{
    Utils::RankedRWLock::ReadGuard guard(lock);
    // The shallow form shares the same slot objects, so callers see later changes to them. The
    // deep form does not.
    if (!deep)
        return slots;
    BuildSlotVector copies;
    copyBuildSlots(slots, copies);
    return copies;
}
} // namespace Quarn::Agent
