#pragma once

// The compile items the scheduler gave an agent that the agent's statuses do
// not show in a busy slot yet: the job is on its way (the initiating agent's
// long-poll, its input file). Each holds one of the agent's slots from the
// assignment until a status shows the item in a busy slot, the item comes back
// (offered again or cancelled by its initiating agent), the agent or the
// initiating agent leaves, or kHoldSeconds passed. A status replaces the agent record's slots; the
// reservations still held go back into them in the same step, and a slot is
// reserved and taken in the record in one step, both under this class's lock,
// so that a slot a job is on its way to never shows free, not even to a
// scheduling pass that runs while a status is applied. The times are given by
// the caller, so that the record itself never reads a clock.
//
// Lock order: this class's lock (LockOrder::SlotReservations), then the Agent
// record's (AgentObject, AgentSlots), checked in every build.

#include "utils/Build/Agent.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildSlot.h"
#include "utils/RankedMutex.h"

#include <Poco/Timestamp.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::Scheduler
{
class SlotReservations
{
public:
    // Long enough for a job's delivery (an input file of megabytes over a slow
    // link included, until the initiating agent's rates tell that link apart),
    // a bound for one whose start no status showed.
    static constexpr Poco::Timestamp::TimeDiff kHoldSeconds = 60;
    // At most this many items are held per agent; a reservation beyond them is not kept.
    static constexpr size_t kMaxPerAgent = 1024;

    struct Reservation
    {
        std::string jobUuid;
        std::string itemUuid;
        std::string inputFileName;
        std::string requesterKey;
        Poco::Timestamp made;
        // The job's build type, as the record's slot shows it.
        Poco::Int32 buildType = Utils::Build::BuildJob::COMPILE_PRE_PROCESSED;
    };

    // The item goes to the agent: reserved, and a free slot of the agent's
    // record taken for it. The slot's index, or -1 where the record has none
    // free (the reservation is kept all the same).
    Poco::Int32 reserveSlot(Utils::Agent& agent, const Reservation& reservation);
    // A status of the agent arrived with these slots: the reservations of items
    // in a busy slot, and those held kHoldSeconds at `now`, end. The agent's
    // record takes the reported slots with the rest (in the order they were
    // made) put back into its free ones.
    void applyStatus(Utils::Agent& agent, const Utils::Build::BuildSlotVector& reported,
                     const Poco::Timestamp& now);
    // The item came back to the scheduler: its reservation ends, whichever agent
    // held it. The agents whose reservation ended (uuid), with it.
    std::vector<std::pair<std::string, Reservation>> release(const std::string& itemUuid);
    // The agent left: the reservations it holds end, and so do those of the
    // items it asked for (on other agents' slots), which nobody will take now.
    // The agents whose reservation of such an item ended (uuid), with it.
    std::vector<std::pair<std::string, Reservation>> forgetAgent(const std::string& agentUuid);
    // The reservations the agent holds (ended ones included until its next status).
    size_t count(const std::string& agentUuid) const;

    // Test seam: the points at which a test stops a thread to put another
    // thread's step into the middle of one. Empty in the programs; set before
    // the calls it is to see, never while they run. The hook runs on the
    // calling thread, at the points inside a step with this class's lock held:
    // it may read the agent's record, never call this class.
    enum class TestPoint
    {
        // applyStatus: the reservations the status ended are dropped; the
        // agent's record is yet to take the status's slots with the held ones
        // back in them (under this class's lock).
        InStatus,
        // reserveSlot: the reservation is held, the record's slot not taken
        // yet (under this class's lock).
        InReservation,
        // A call finds this class's lock held by another thread and waits for it.
        LockBusy,
    };
    void setTestHook(std::function<void(TestPoint)> hook);

private:
    // This class's lock; a call that finds it held tells the test hook first.
    std::unique_lock<Utils::RankedMutex> lockStep() const;
    void atTestPoint(TestPoint point) const;

    mutable Utils::RankedMutex mutex{Utils::LockOrder::SlotReservations};
    std::function<void(TestPoint)> testHook;
    // By agent uuid, then by item uuid.
    std::map<std::string, std::map<std::string, Reservation>> held;
};
} // namespace Quarn::Scheduler
