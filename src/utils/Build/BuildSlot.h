#pragma once

#include "utils/RankedRWLock.h"
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <Poco/RWLock.h>
#include <Poco/Types.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarn::Utils::Build
{
// One build slot of an agent: its number and, while busy, the job item that
// occupies it. A slot is free when its job UUID is empty. Each slot guards its
// fields with its own lock; `toJSON` gives a consistent picture of one slot.
class BuildSlot final
{
public:
    explicit BuildSlot(Poco::UInt32 slotNumber);
    BuildSlot(Poco::UInt32 slotNumber, const std::string& buildJobUuid, const std::string& buildJobItemUuid,
              const Poco::Int32& buildType, const std::string& inputFileName,
              const std::string& requestedByAgentKey);
    explicit BuildSlot(const Poco::JSON::Object::Ptr& object);
    BuildSlot(const BuildSlot& other);
    BuildSlot& operator=(const BuildSlot& other);

    virtual void set(Poco::UInt32 slotNumber, const std::string& buildJobUuid,
                     const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                     const std::string& inputFileName, const std::string& requestedByAgentKey);
    virtual Poco::UInt32 getSlotNumber() const;
    virtual void setSlotNumber(Poco::UInt32 value);
    virtual std::string getBuildJobUuid() const;
    virtual void setBuildJobUuid(const std::string& value);
    virtual std::string getBuildJobItemUuid() const;
    virtual void setBuildJobItemUuid(const std::string& value);
    virtual Poco::Int32 getBuildType() const;
    virtual void setBuildType(const Poco::Int32& value);
    virtual std::string getInputFileName() const;
    virtual void setInputFileName(const std::string& value);
    virtual std::string getRequestedByAgentKey() const;
    virtual void setRequestedByAgentKey(const std::string& value);

    virtual void toJSON(Poco::JSON::Object& object) const;
    // Every key is required; each field is replaced as soon as its key is read.
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);

private:
    struct Fields
    {
        Poco::UInt32 slot_number = 0;
        std::string build_job_uuid;
        std::string build_job_item_uuid;
        Poco::Int32 build_type = 0;
        std::string input_file_name;
        std::string requested_by_agent_key;
    };
    Fields snapshot() const;

    Fields fields;
    mutable RankedRWLock lock{LockOrder::Slot};
};

// An agent's slots, indexed by slot number. The vector holds its slots; an entry
// may be null and then counts as a free slot. The functions below take no lock:
// the vector's holder serialises the calls.
using BuildSlotPtr = std::shared_ptr<BuildSlot>;
using BuildSlotVector = std::vector<BuildSlotPtr>;

// Index of the first slot holding the (job, item) pair, or -1.
Poco::Int32 findBuildSlotIndex(const BuildSlotVector& slots, const std::string& buildJobUuid,
                               const std::string& buildJobItemUuid);
// Index of the first null entry or slot with an empty job UUID, or -1.
Poco::Int32 findFreeBuildSlotIndex(const BuildSlotVector& slots);
// The index of the slot that holds the pair: the one it holds already, else the
// first free entry, filled; -1 when none is free.
Poco::Int32 assignBuildSlot(BuildSlotVector& slots, const std::string& buildJobUuid,
                            const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                            const std::string& inputFileName, const std::string& requestedByAgentKey);
// Empties the slot that holds the pair; its index, or -1.
Poco::Int32 releaseBuildSlot(BuildSlotVector& slots, const std::string& buildJobUuid,
                             const std::string& buildJobItemUuid);
// Empties the slot at the index; false for -1, an index out of range or a null entry.
bool releaseBuildSlotAt(BuildSlotVector& slots, Poco::UInt32 index);
void createBuildSlot(BuildSlotVector& slots, Poco::UInt32 slotNumber, const std::string& buildJobUuid,
                     const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                     const std::string& inputFileName, const std::string& requestedByAgentKey);
// Stores the slot at index `slot_number` when that is inside the vector
// (replacing what stood there), else appends it. A null slot is ignored.
void insertBuildSlot(BuildSlotVector& slots, const BuildSlotPtr& slot);
// Fills the slot at the index, numbered by the index; an index outside the
// vector or a null entry does nothing.
void setBuildSlotAt(BuildSlotVector& slots, Poco::UInt32 index, const std::string& buildJobUuid,
                    const std::string& buildJobItemUuid, const Poco::Int32& buildType,
                    const std::string& inputFileName, const std::string& requestedByAgentKey);
// Replaces the target's slots by copies of the non-null source slots, in order.
void copyBuildSlots(const BuildSlotVector& source, BuildSlotVector& target);
void deleteBuildSlots(BuildSlotVector& slots);

// A slot vector travels as a JSON array of slot objects in vector order (null
// entries are left out); on reading, each element becomes a new slot placed by
// insertBuildSlot. A null array fails with Poco::NullPointerException, an element
// that is not an object with the JSON library's extraction exceptions; the slots
// read before a failure stay in the vector.
Poco::JSON::Array::Ptr buildSlotsToJSON(const BuildSlotVector& slots);
void buildSlotsFromJSON(const Poco::JSON::Array::Ptr& array, BuildSlotVector& slots);
} // namespace Quarn::Utils::Build
