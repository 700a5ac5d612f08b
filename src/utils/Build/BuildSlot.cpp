/*
 * Keeps a locked record for each build slot, together with the functions that manage a vector of
 * them. Each getter and setter goes through the slot's own RankedRWLock, while set, snapshot,
 * toJSON and fromJSON take that lock once for all fields. The vector functions treat a null entry,
 * or one with an empty job UUID, as free. They reuse slot objects in place when assigning and
 * releasing, and place inserted slots by their slot number.
 */
#include "utils/Build/BuildSlot.h"

#include "utils/Build/ClusterRecordKeys.h"
#include "utils/LockedField.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils::Build
{
namespace
{
// The static_cast of -1 gives the largest UInt32, 4294967295, which releaseBuildSlotAt turns away.
const Poco::UInt32 NoIndex = static_cast<Poco::UInt32>(-1);

bool isFree(const BuildSlotPtr& slot)
{
    // A slot is free when there is no object at the index or its job UUID is empty; the item UUID
    // is not looked at.
    return !slot || slot->getBuildJobUuid().empty();
}

void clearSlot(BuildSlot& slot, Poco::UInt32 index)
{
    // Keeps the object and writes its index back as its slot number, emptying every text and
    // setting the build type to 0.
    slot.set(index, "", "", 0, "", "");
}
} // namespace

BuildSlot::BuildSlot(Poco::UInt32 slotNumber)
{
    fields.slot_number = slotNumber;
}

BuildSlot::BuildSlot(Poco::UInt32 slotNumber, const std::string& buildJobUuid,
                     const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                     const std::string& inputFileName, const std::string& requestedByAgentKey)
    : fields{slotNumber, buildJobUuid, buildJobItemUuid, buildType, inputFileName, requestedByAgentKey}
{
}

BuildSlot::BuildSlot(const Poco::JSON::Object::Ptr& object)
{
    fromJSON(object);
}

// Reads the source once through snapshot, so the new slot starts from one consistent set of
// fields.
BuildSlot::BuildSlot(const BuildSlot& other) : fields(other.snapshot()) {}

BuildSlot& BuildSlot::operator=(const BuildSlot& other)
{
    if (this != &other)
    {
        // The source is read before the target is locked: no two slot locks are
        // ever held together.
        Fields copy = other.snapshot();
        RankedRWLock::WriteGuard guard(lock);
        fields = std::move(copy);
    }
    return *this;
}

BuildSlot::Fields BuildSlot::snapshot() const
{
    return readLocked(lock, fields);
}

void BuildSlot::set(Poco::UInt32 slotNumber, const std::string& buildJobUuid,
                    const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                    const std::string& inputFileName, const std::string& requestedByAgentKey)
{
    RankedRWLock::WriteGuard guard(lock);
    // All six fields change under one write guard, so snapshot and toJSON see either all the old
    // values or all the new ones.
    fields =
        Fields{slotNumber, buildJobUuid, buildJobItemUuid, buildType, inputFileName, requestedByAgentKey};
}

Poco::UInt32 BuildSlot::getSlotNumber() const
{
    return readLocked(lock, fields.slot_number);
}

void BuildSlot::setSlotNumber(Poco::UInt32 value)
{
    writeLocked(lock, fields.slot_number, value);
}

std::string BuildSlot::getBuildJobUuid() const
{
    return readLocked(lock, fields.build_job_uuid);
}

void BuildSlot::setBuildJobUuid(const std::string& value)
{
    writeLocked(lock, fields.build_job_uuid, value);
}

std::string BuildSlot::getBuildJobItemUuid() const
{
    return readLocked(lock, fields.build_job_item_uuid);
}

void BuildSlot::setBuildJobItemUuid(const std::string& value)
{
    writeLocked(lock, fields.build_job_item_uuid, value);
}

Poco::Int32 BuildSlot::getBuildType() const
{
    return readLocked(lock, fields.build_type);
}

void BuildSlot::setBuildType(const Poco::Int32& value)
{
    writeLocked(lock, fields.build_type, value);
}

std::string BuildSlot::getInputFileName() const
{
    return readLocked(lock, fields.input_file_name);
}

void BuildSlot::setInputFileName(const std::string& value)
{
    writeLocked(lock, fields.input_file_name, value);
}

std::string BuildSlot::getRequestedByAgentKey() const
{
    return readLocked(lock, fields.requested_by_agent_key);
}

void BuildSlot::setRequestedByAgentKey(const std::string& value)
{
    writeLocked(lock, fields.requested_by_agent_key, value);
}

void BuildSlot::toJSON(Poco::JSON::Object& object) const
{
    // One read guard covers all six keys, so the object never mixes two sets of values.
    RankedRWLock::ReadGuard guard(lock);
    object.set(Keys::SlotNumber, fields.slot_number);
    object.set(Keys::BuildJobUuid, fields.build_job_uuid);
    object.set(Keys::BuildJobItemUuid, fields.build_job_item_uuid);
    object.set(Keys::BuildType, fields.build_type);
    object.set(Keys::InputFileName, fields.input_file_name);
    object.set(Keys::RequestedByAgentKey, fields.requested_by_agent_key);
}

void BuildSlot::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    poco_check_ptr(object);
    RankedRWLock::WriteGuard guard(lock);
    // Fields are replaced one by one: a missing key throws after the earlier fields have already
    // changed.
    fields.slot_number = object->getValue<Poco::UInt32>(Keys::SlotNumber);
    fields.build_job_uuid = object->getValue<std::string>(Keys::BuildJobUuid);
    fields.build_job_item_uuid = object->getValue<std::string>(Keys::BuildJobItemUuid);
    fields.build_type = object->getValue<Poco::Int32>(Keys::BuildType);
    fields.input_file_name = object->getValue<std::string>(Keys::InputFileName);
    fields.requested_by_agent_key = object->getValue<std::string>(Keys::RequestedByAgentKey);
}

Poco::Int32 findBuildSlotIndex(const BuildSlotVector& slots, const std::string& buildJobUuid,
                               const std::string& buildJobItemUuid)
{
    // Null entries are passed over; the first index whose job and item UUIDs both match wins.
    for (size_t index = 0; index < slots.size(); ++index)
    {
        const BuildSlotPtr& slot = slots[index];
        if (slot && slot->getBuildJobUuid() == buildJobUuid &&
            slot->getBuildJobItemUuid() == buildJobItemUuid)
            return static_cast<Poco::Int32>(index);
    }
    return -1;
}

Poco::Int32 findFreeBuildSlotIndex(const BuildSlotVector& slots)
{
    for (size_t index = 0; index < slots.size(); ++index)
        if (isFree(slots[index]))
            return static_cast<Poco::Int32>(index);
    return -1;
}

Poco::Int32 assignBuildSlot(BuildSlotVector& slots, const std::string& buildJobUuid,
                            const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                            const std::string& inputFileName, const std::string& requestedByAgentKey)
{
    // Assigning a pair that already holds a slot returns that slot unchanged, even when the type,
    // file or agent differ.
    Poco::Int32 held = findBuildSlotIndex(slots, buildJobUuid, buildJobItemUuid);
    if (held != -1)
        return held;
    // Otherwise the first free index is used: with slots [busy, null, busy] that is 1, and -1
    // comes back when none is free.
    Poco::Int32 index = findFreeBuildSlotIndex(slots);
    if (index == -1)
        return -1;
    BuildSlotPtr& entry = slots[static_cast<size_t>(index)];
    // The slot number is made equal to the index, so a reused or new slot is numbered where it
    // sits.
    const Poco::UInt32 slotNumber = static_cast<Poco::UInt32>(index);
    if (entry)
        entry->set(slotNumber, buildJobUuid, buildJobItemUuid, buildType, inputFileName, requestedByAgentKey);
    else
        entry = std::make_shared<BuildSlot>(slotNumber, buildJobUuid, buildJobItemUuid, buildType,
                                            inputFileName, requestedByAgentKey);
    return index;
}

Poco::Int32 releaseBuildSlot(BuildSlotVector& slots, const std::string& buildJobUuid,
                             const std::string& buildJobItemUuid)
{
    Poco::Int32 index = findBuildSlotIndex(slots, buildJobUuid, buildJobItemUuid);
    // The object stays in the vector and is only emptied, so later indices do not shift; -1 comes
    // back when nothing matched.
    if (index != -1)
        clearSlot(*slots[static_cast<size_t>(index)], static_cast<Poco::UInt32>(index));
    return index;
}

bool releaseBuildSlotAt(BuildSlotVector& slots, Poco::UInt32 index)
{
    // For an index out of range, NoIndex or a null entry, nothing is cleared and false is
    // returned.
    if (index == NoIndex || index >= slots.size() || !slots[index])
        return false;
    clearSlot(*slots[index], index);
    return true;
}

void createBuildSlot(BuildSlotVector& slots, Poco::UInt32 slotNumber, const std::string& buildJobUuid,
                     const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                     const std::string& inputFileName, const std::string& requestedByAgentKey)
{
    insertBuildSlot(slots, std::make_shared<BuildSlot>(slotNumber, buildJobUuid, buildJobItemUuid, buildType,
                                                       inputFileName, requestedByAgentKey));
}

void insertBuildSlot(BuildSlotVector& slots, const BuildSlotPtr& slot)
{
    if (!slot)
        return;
    Poco::UInt32 slotNumber = slot->getSlotNumber();
    // A slot numbered inside the vector replaces the entry at that index; any other is appended.
    // So slot number 7 put into a vector of 3 entries lands at index 3, with its number still 7.
    if (slotNumber < slots.size())
        slots[slotNumber] = slot;
    else
        slots.push_back(slot);
}

void setBuildSlotAt(BuildSlotVector& slots, Poco::UInt32 index, const std::string& buildJobUuid,
                    const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                    const std::string& inputFileName, const std::string& requestedByAgentKey)
{
    // An index out of range or a null entry is passed over silently; otherwise the stored slot
    // number is set to the index.
    if (index >= slots.size() || !slots[index])
        return;
    slots[index]->set(index, buildJobUuid, buildJobItemUuid, buildType, inputFileName, requestedByAgentKey);
}

void copyBuildSlots(const BuildSlotVector& source, BuildSlotVector& target)
{
    // Built aside first, so that copying a vector onto itself keeps its slots.
    BuildSlotVector copy;
    copy.reserve(source.size());
    // Null entries are dropped, so [A, null, C] becomes copies [A, C], with C's copy at index 1
    // while its slot number stays 2.
    for (const BuildSlotPtr& slot : source)
        if (slot)
            copy.push_back(std::make_shared<BuildSlot>(*slot));
    target.swap(copy);
}

void deleteBuildSlots(BuildSlotVector& slots)
{
    // Releases the vector's holds; a slot that another holder keeps lives on with that holder.
    slots.clear();
}

Poco::JSON::Array::Ptr buildSlotsToJSON(const BuildSlotVector& slots)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
    for (const BuildSlotPtr& slot : slots)
    {
        // Null entries are left out, so the array can be shorter than the vector.
        if (!slot)
            continue;
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
        slot->toJSON(*object);
        array->add(object);
    }
    return array;
}

void buildSlotsFromJSON(const Poco::JSON::Array::Ptr& array, BuildSlotVector& slots)
{
    poco_check_ptr(array);
    // The vector is not cleared first: each element goes in through insertBuildSlot by its slot
    // number. An element that is not an object throws on extract.
    for (size_t index = 0; index < array->size(); ++index)
        insertBuildSlot(slots,
                        std::make_shared<BuildSlot>(array->get(index).extract<Poco::JSON::Object::Ptr>()));
}
} // namespace Quarn::Utils::Build
