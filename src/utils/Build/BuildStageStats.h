#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

namespace Quarn::Utils::Build
{
// The counts of one group of job items in an agent's build queue: all of them,
// and those pending, running, succeeded and failed (cancelling and cancelled
// items count only in the total). A plain value without a lock.
class BuildStageStats
{
public:
    BuildStageStats() = default;
    BuildStageStats(Poco::UInt32 total, Poco::UInt32 pending, Poco::UInt32 running, Poco::UInt32 succeeded,
                    Poco::UInt32 failed);

    Poco::UInt32 getTotal() const { return total; }
    void setTotal(Poco::UInt32 value) { total = value; }
    void incrementTotal() { ++total; }
    Poco::UInt32 getPending() const { return pending; }
    void setPending(Poco::UInt32 value) { pending = value; }
    void incrementPending() { ++pending; }
    Poco::UInt32 getRunning() const { return running; }
    void setRunning(Poco::UInt32 value) { running = value; }
    void incrementRunning() { ++running; }
    Poco::UInt32 getSucceeded() const { return succeeded; }
    void setSucceeded(Poco::UInt32 value) { succeeded = value; }
    void incrementSucceeded() { ++succeeded; }
    Poco::UInt32 getFailed() const { return failed; }
    void setFailed(Poco::UInt32 value) { failed = value; }
    void incrementFailed() { ++failed; }

    void setAll(Poco::UInt32 total, Poco::UInt32 pending, Poco::UInt32 running, Poco::UInt32 succeeded,
                Poco::UInt32 failed);

    void toJSON(Poco::JSON::Object& object) const;
    // Every counter is required; the counters read before a failure keep their
    // new values.
    void fromJSON(const Poco::JSON::Object::Ptr& object);

private:
    Poco::UInt32 total = 0;
    Poco::UInt32 pending = 0;
    Poco::UInt32 running = 0;
    Poco::UInt32 succeeded = 0;
    Poco::UInt32 failed = 0;
};
} // namespace Quarn::Utils::Build
