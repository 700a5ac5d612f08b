#pragma once

// One step of a build job (pre-processing or compiling a file): its identity,
// its three states, the compiler's output and exit code, attempts, durations,
// scheduling time stamps, the cache-hit flag and the step that follows it.
// Every field is guarded by the item's own read-write lock.

#include "utils/Build/BuildJobItemStatus.h"

#include "utils/RankedRWLock.h"
#include <Poco/JSON/Object.h>

#include <Poco/RWLock.h>
#include <Poco/Timestamp.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarn::Utils::Build
{
class BuildJobItemBase;
using BuildJobItemPtr = std::shared_ptr<BuildJobItemBase>;
using BuildJobItems = std::vector<BuildJobItemPtr>;

class BuildJobItemBase
{
public:
    // Stores the three texts, takes the initial values and gets a new UUID.
    BuildJobItemBase(const std::string& name, const std::string& workingDirPath,
                     const std::string& buildOutputPath);
    // Initial values, then the base keys of the object (Poco::NullPointerException
    // for a null object). The UUID read is kept, even an empty one.
    explicit BuildJobItemBase(const Poco::JSON::Object::Ptr& object);
    // Copies every field under the source's read lock; the copy shares the
    // source's next item (use cloneChain for an independent chain).
    BuildJobItemBase(const BuildJobItemBase& other);
    BuildJobItemBase& operator=(const BuildJobItemBase&) = delete;
    virtual ~BuildJobItemBase();

    // A copy of this item of its own class (sharing the next item).
    virtual BuildJobItemPtr clone() const;
    // A copy of this item and of every item after it: no item is shared.
    BuildJobItemPtr cloneChain() const;
    // The "type_id" of the item's class.
    virtual std::string getTypeId() const;

    virtual std::string getUuid() const;
    virtual void setUuid(const std::string& uuid);
    virtual std::string getName() const;
    virtual std::string getWorkingDirPath() const;
    virtual void setWorkingDirPath(const std::string& path);

    // The build status and the client response change only through
    // JobItemState (its private setters below).
    virtual BuildStatus getBuildStatus() const;
    virtual bool isBuildStatusChangeAllowed(int from, int to) const;
    virtual std::string getBuildStatusText(int status) const;
    virtual std::string getBuildStatusText() const;

    virtual ClientResponseStatus getClientResponseStatus() const;

    virtual std::string getBuildOutputPath() const;
    // Stores the value and passes it on to the next item.
    virtual void setBuildOutputPath(const std::string& path);
    // Re-derives every path of this item from the output directory, also when the
    // directory has not changed (the next item is not touched).
    virtual void rederivePaths(const std::string& buildOutputPath);

    virtual std::string getBuildOutput() const;
    virtual void setBuildOutput(const std::string& output);
    virtual int getBuildExitCode() const;
    virtual void setBuildExitCode(int exitCode);

    virtual unsigned getBuildAttempts() const;
    virtual void setBuildAttempts(unsigned attempts);
    virtual void incrementBuildAttempts();
    virtual double getBuildDuration() const;
    virtual void setBuildDuration(double duration);
    virtual double getBuildElapsed() const;
    virtual void setBuildElapsed(double elapsed);

    virtual BuildJobItemPtr getNextBuildJobItem() const;
    // Links the item after this one in its chain, as it is made (before another
    // thread sees it): its lock ranks after this item's (LockOrder::NextItem),
    // which may be held while it is taken.
    virtual void setNextBuildJobItem(const BuildJobItemPtr& next);

    virtual std::string getOutputFile() const;
    virtual std::string getOutputFileNamePath() const;
    // The directory of output_file_name_path, ending with "/" (empty when unset).
    virtual std::string getOutputFileDirectory() const;
    virtual void setOutputFileNamePath(const std::string& path);

    virtual SchedulingStatus getSchedulingStatus() const;
    // Stores the value and stamps last_scheduling_timestamp, and for
    // NotifiedSchedulerWaiting or ScheduledToRemoteAgent their own time stamp.
    virtual void setSchedulingStatus(SchedulingStatus status);
    virtual Poco::Timestamp getLastSchedulingTimestamp() const;
    virtual void setLastSchedulingTimestamp(const Poco::Timestamp& timestamp);
    virtual Poco::Timestamp getNotifiedSchedulerWaitingTimestamp() const;
    virtual void setNotifiedSchedulerWaitingTimestamp(const Poco::Timestamp& timestamp);
    virtual Poco::Timestamp getSchedulerAssignedToRemoteAgentTimestamp() const;
    virtual void setSchedulerAssignedToRemoteAgentTimestamp(const Poco::Timestamp& timestamp);

    virtual bool getCacheHit() const;
    virtual void setCacheHit(bool cacheHit);

    // Writes "type_id", the item's keys and, when there is one, the next item as
    // "next_build_job_item", all under one read lock.
    void toJSON(Poco::JSON::Object& object) const;
    // Reads the item's keys under one write lock. Throws on a null object, on a
    // missing or unconvertible key, and on a chain of more than two items.
    void fromJSON(const Poco::JSON::Object::Ptr& object);

    virtual void initialize();
    virtual void ensureUuid();

protected:
    // The key writers and readers of each class level, called with the lock held;
    // an override calls its base class's first.
    virtual void writeJSONUnlocked(Poco::JSON::Object& object) const;
    virtual void readJSONUnlocked(const Poco::JSON::Object::Ptr& object);

    mutable RankedRWLock lock{LockOrder::Item};

    std::string uuid;
    std::string name;
    BuildStatus build_status = Pending;
    SchedulingStatus scheduling_status = Unscheduled;
    ClientResponseStatus client_response_status = NotAnswered;
    std::string build_output_path;
    std::string build_output;
    std::string working_dir_path;
    int build_exit_code = 0;
    BuildJobItemPtr next_build_job_item;
    std::string output_file;
    std::string output_file_name_path;
    unsigned build_attempts = 0;
    double build_duration = 0.0;
    double build_elapsed = 0.0;
    Poco::Timestamp last_scheduling_timestamp;
    Poco::Timestamp notified_scheduler_waiting_timestamp;
    Poco::Timestamp scheduler_assigned_to_remote_agent_timestamp;
    bool cache_hit = false;

private:
    friend class JobItemState;

    // The state module's writers.
    void setBuildStatus(BuildStatus status);
    void setClientResponseStatus(ClientResponseStatus status);
    // Stores the three under one write lock.
    void setBuildResult(BuildStatus status, int exitCode, const std::string& output);

    void readBaseKeys(const Poco::JSON::Object::Ptr& object);
};

// Releases the items of a job's list (their next items with them, unless another
// holder keeps them) and empties the list.
void deleteBuildJobItems(BuildJobItems& items);
} // namespace Quarn::Utils::Build
