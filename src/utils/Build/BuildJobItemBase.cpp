/*
 * Holds the state of one build job item behind a single ranked read-write lock. Each accessor
 * takes that lock for one field, while compound setters such as setBuildResult and
 * setSchedulingStatus change several fields under one write guard. Items form a chain through
 * next_build_job_item. A next item's lock is re-ranked as LockOrder::NextItem so it may be taken
 * while the owner's lock is held, which setBuildOutputPath and toJSON rely on. JSON goes out
 * through toJSON and comes back through fromJSON or the JSON constructor. The virtual Unlocked
 * hooks let each derived level add its own keys, and a nested item is rebuilt by the factory from
 * its type id.
 */
#include "utils/Build/BuildJobItemBase.h"

#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuildJobItemFactory.h"
#include "utils/Build/BuildJobJson.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/JsonNumbers.h"
#include "utils/JsonTimestamps.h"
#include "utils/LockedField.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

namespace Quarn::Utils::Build
{
namespace T = BuildJobText;

BuildJobItemBase::BuildJobItemBase(const std::string& nameValue, const std::string& workingDirPath,
                                   const std::string& buildOutputPath)
    : name(nameValue), build_output_path(buildOutputPath), working_dir_path(workingDirPath)
{
    // Only this constructor mints a UUID at construction; the JSON constructor keeps whatever it
    // read, and initialize() can supply one later.
    ensureUuid();
}

BuildJobItemBase::BuildJobItemBase(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull())
        throw Poco::NullPointerException("build job item");
    // No lock is taken because the object is not yet visible to another thread. The non-virtual
    // reader is used because only the base level exists during base construction, and derived
    // constructors read their own keys afterwards.
    readBaseKeys(object);
}

BuildJobItemBase::BuildJobItemBase(const BuildJobItemBase& other)
{
    // The new item's own lock is not copied: it starts at the in-class rank LockOrder::Item. A
    // copy meant to be a next item is re-ranked when setNextBuildJobItem links it.
    RankedRWLock::ReadGuard guard(other.lock);
    uuid = other.uuid;
    name = other.name;
    build_status = other.build_status;
    scheduling_status = other.scheduling_status;
    client_response_status = other.client_response_status;
    build_output_path = other.build_output_path;
    build_output = other.build_output;
    working_dir_path = other.working_dir_path;
    build_exit_code = other.build_exit_code;
    // Copies the pointer, so source and copy point to the same next item until cloneChain replaces
    // it.
    next_build_job_item = other.next_build_job_item;
    output_file = other.output_file;
    output_file_name_path = other.output_file_name_path;
    build_attempts = other.build_attempts;
    build_duration = other.build_duration;
    build_elapsed = other.build_elapsed;
    last_scheduling_timestamp = other.last_scheduling_timestamp;
    notified_scheduler_waiting_timestamp = other.notified_scheduler_waiting_timestamp;
    scheduler_assigned_to_remote_agent_timestamp = other.scheduler_assigned_to_remote_agent_timestamp;
    cache_hit = other.cache_hit;
}

BuildJobItemBase::~BuildJobItemBase() = default;

BuildJobItemPtr BuildJobItemBase::clone() const
{
    // Copies only the base fields; BuildJobItemMSVS overrides this so its copy keeps its dynamic
    // type.
    return std::make_shared<BuildJobItemBase>(*this);
}

BuildJobItemPtr BuildJobItemBase::cloneChain() const
{
    BuildJobItemPtr copy = clone();
    BuildJobItemPtr next = getNextBuildJobItem();
    // Recurses down the chain. For A -> B, clone(A) still points at B, and this call replaces that
    // with cloneChain(B), whose next is null, so the result shares no item with the source.
    // Linking through setNextBuildJobItem also re-ranks the copied next item's lock.
    copy->setNextBuildJobItem(next ? next->cloneChain() : nullptr);
    return copy;
}

std::string BuildJobItemBase::getTypeId() const
{
    return T::TYPE_ID_BASE;
}

std::string BuildJobItemBase::getUuid() const
{
    return readLocked(lock, uuid);
}

void BuildJobItemBase::setUuid(const std::string& value)
{
    writeLocked(lock, uuid, value);
}

std::string BuildJobItemBase::getName() const
{
    return readLocked(lock, name);
}

std::string BuildJobItemBase::getWorkingDirPath() const
{
    return readLocked(lock, working_dir_path);
}

void BuildJobItemBase::setWorkingDirPath(const std::string& path)
{
    writeLocked(lock, working_dir_path, path);
}

BuildStatus BuildJobItemBase::getBuildStatus() const
{
    return readLocked(lock, build_status);
}

void BuildJobItemBase::setBuildStatus(BuildStatus status)
{
    writeLocked(lock, build_status, status);
}

bool BuildJobItemBase::isBuildStatusChangeAllowed(int from, int to) const
{
    return Build::isBuildStatusChangeAllowed(from, to);
}

std::string BuildJobItemBase::getBuildStatusText(int status) const
{
    return Build::getBuildStatusText(status);
}

std::string BuildJobItemBase::getBuildStatusText() const
{
    return Build::getBuildStatusText(getBuildStatus());
}

ClientResponseStatus BuildJobItemBase::getClientResponseStatus() const
{
    return readLocked(lock, client_response_status);
}

void BuildJobItemBase::setClientResponseStatus(ClientResponseStatus status)
{
    writeLocked(lock, client_response_status, status);
}

std::string BuildJobItemBase::getBuildOutputPath() const
{
    return readLocked(lock, build_output_path);
}

void BuildJobItemBase::setBuildOutputPath(const std::string& path)
{
    RankedRWLock::WriteGuard guard(lock);
    build_output_path = path;
    // The next item's setter takes its write lock while this item's write lock is still held,
    // which the NextItem rank permits; in a two-item chain both end up with the same path.
    if (next_build_job_item)
        next_build_job_item->setBuildOutputPath(path);
}

void BuildJobItemBase::rederivePaths(const std::string& buildOutputPath)
{
    writeLocked(lock, build_output_path, buildOutputPath);
}

std::string BuildJobItemBase::getBuildOutput() const
{
    return readLocked(lock, build_output);
}

void BuildJobItemBase::setBuildOutput(const std::string& output)
{
    writeLocked(lock, build_output, output);
}

int BuildJobItemBase::getBuildExitCode() const
{
    return readLocked(lock, build_exit_code);
}

void BuildJobItemBase::setBuildExitCode(int exitCode)
{
    writeLocked(lock, build_exit_code, exitCode);
}

void BuildJobItemBase::setBuildResult(BuildStatus status, int exitCode, const std::string& output)
{
    // One guard for all three fields, so toJSON, which reads under a single lock, sees either all
    // old or all new values.
    RankedRWLock::WriteGuard guard(lock);
    build_status = status;
    build_exit_code = exitCode;
    build_output = output;
}

unsigned BuildJobItemBase::getBuildAttempts() const
{
    return readLocked(lock, build_attempts);
}

void BuildJobItemBase::setBuildAttempts(unsigned attempts)
{
    writeLocked(lock, build_attempts, attempts);
}

void BuildJobItemBase::incrementBuildAttempts()
{
    RankedRWLock::WriteGuard guard(lock);
    // Incremented under the write lock so concurrent increments are not lost, as a separate get
    // and set pair could lose one.
    ++build_attempts;
}

double BuildJobItemBase::getBuildDuration() const
{
    return readLocked(lock, build_duration);
}

void BuildJobItemBase::setBuildDuration(double duration)
{
    writeLocked(lock, build_duration, duration);
}

double BuildJobItemBase::getBuildElapsed() const
{
    return readLocked(lock, build_elapsed);
}

void BuildJobItemBase::setBuildElapsed(double elapsed)
{
    writeLocked(lock, build_elapsed, elapsed);
}

BuildJobItemPtr BuildJobItemBase::getNextBuildJobItem() const
{
    return readLocked(lock, next_build_job_item);
}

void BuildJobItemBase::setNextBuildJobItem(const BuildJobItemPtr& next)
{
    // The next item is linked as it is made, before another thread sees it.
    if (next)
        next->lock.rankAs(LockOrder::NextItem);
    writeLocked(lock, next_build_job_item, next);
}

std::string BuildJobItemBase::getOutputFile() const
{
    return readLocked(lock, output_file);
}

std::string BuildJobItemBase::getOutputFileNamePath() const
{
    return readLocked(lock, output_file_name_path);
}

std::string BuildJobItemBase::getOutputFileDirectory() const
{
    RankedRWLock::ReadGuard guard(lock);
    // An unset path returns an empty string without building a Poco::Path.
    if (output_file_name_path.empty())
        return "";
    Poco::Path path(output_file_name_path);
    // Clearing the file name leaves only the directory part; with Unix-style paths, "out/a.obj"
    // becomes "out/".
    path.setFileName("");
    return path.toString();
}

void BuildJobItemBase::setOutputFileNamePath(const std::string& path)
{
    writeLocked(lock, output_file_name_path, path);
}

SchedulingStatus BuildJobItemBase::getSchedulingStatus() const
{
    return readLocked(lock, scheduling_status);
}

void BuildJobItemBase::setSchedulingStatus(SchedulingStatus status)
{
    RankedRWLock::WriteGuard guard(lock);
    scheduling_status = status;
    // One clock reading serves every stamp. Setting ScheduledToRemoteAgent at time t writes t to
    // both scheduler_assigned_to_remote_agent_timestamp and last_scheduling_timestamp, so they
    // compare equal. Any other status except NotifiedSchedulerWaiting updates only the last stamp.
    Poco::Timestamp now;
    if (status == NotifiedSchedulerWaiting)
        notified_scheduler_waiting_timestamp = now;
    else if (status == ScheduledToRemoteAgent)
        scheduler_assigned_to_remote_agent_timestamp = now;
    last_scheduling_timestamp = now;
}

Poco::Timestamp BuildJobItemBase::getLastSchedulingTimestamp() const
{
    return readLocked(lock, last_scheduling_timestamp);
}

void BuildJobItemBase::setLastSchedulingTimestamp(const Poco::Timestamp& timestamp)
{
    writeLocked(lock, last_scheduling_timestamp, timestamp);
}

Poco::Timestamp BuildJobItemBase::getNotifiedSchedulerWaitingTimestamp() const
{
    return readLocked(lock, notified_scheduler_waiting_timestamp);
}

void BuildJobItemBase::setNotifiedSchedulerWaitingTimestamp(const Poco::Timestamp& timestamp)
{
    writeLocked(lock, notified_scheduler_waiting_timestamp, timestamp);
}

Poco::Timestamp BuildJobItemBase::getSchedulerAssignedToRemoteAgentTimestamp() const
{
    return readLocked(lock, scheduler_assigned_to_remote_agent_timestamp);
}

void BuildJobItemBase::setSchedulerAssignedToRemoteAgentTimestamp(const Poco::Timestamp& timestamp)
{
    writeLocked(lock, scheduler_assigned_to_remote_agent_timestamp, timestamp);
}

bool BuildJobItemBase::getCacheHit() const
{
    return readLocked(lock, cache_hit);
}

void BuildJobItemBase::setCacheHit(bool cacheHit)
{
    writeLocked(lock, cache_hit, cacheHit);
}

void BuildJobItemBase::toJSON(Poco::JSON::Object& object) const
{
    RankedRWLock::ReadGuard guard(lock);
    // The virtual writer reaches every derived level under this single read lock, so the JSON is
    // one consistent snapshot.
    writeJSONUnlocked(object);
}

void BuildJobItemBase::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull())
        throw Poco::NullPointerException("build job item");
    RankedRWLock::WriteGuard guard(lock);
    // Dispatches to the most derived reader. An object without a next-item key leaves the current
    // next item in place, because readBaseKeys assigns it only when one is present.
    readJSONUnlocked(object);
}

void BuildJobItemBase::initialize()
{
    ensureUuid();
}

void BuildJobItemBase::ensureUuid()
{
    RankedRWLock::WriteGuard guard(lock);
    // Idempotent: an existing UUID, including one read from JSON, is kept.
    if (uuid.empty())
        uuid = createUuid();
}

void BuildJobItemBase::writeJSONUnlocked(Poco::JSON::Object& object) const
{
    // The type id comes from the virtual getTypeId, so it names the most derived class;
    // createBuildJobItem uses it to pick the class when reading the object back.
    object.set(T::KEY_TYPE_ID, getTypeId());
    object.set(T::KEY_UUID, uuid);
    object.set(T::KEY_NAME, name);
    object.set(T::KEY_BUILD_STATUS, static_cast<Poco::Int32>(build_status));
    object.set(T::KEY_SCHEDULING_STATUS, static_cast<Poco::Int32>(scheduling_status));
    object.set(T::KEY_CLIENT_RESPONSE_STATUS, static_cast<Poco::Int32>(client_response_status));
    object.set(T::KEY_BUILD_OUTPUT_PATH, build_output_path);
    object.set(T::KEY_BUILD_OUTPUT, build_output);
    object.set(T::KEY_WORKING_DIR_PATH, working_dir_path);
    object.set(T::KEY_BUILD_EXIT_CODE, static_cast<Poco::Int32>(build_exit_code));
    object.set(T::KEY_OUTPUT_FILE, output_file);
    object.set(T::KEY_OUTPUT_FILE_NAME_PATH, output_file_name_path);
    object.set(T::KEY_BUILD_ATTEMPTS, static_cast<Poco::UInt32>(build_attempts));
    object.set(T::KEY_BUILD_DURATION, finiteJsonNumber(build_duration));
    object.set(T::KEY_BUILD_ELAPSED, finiteJsonNumber(build_elapsed));
    setJsonTimestamp(object, T::KEY_LAST_SCHEDULING_TIMESTAMP, last_scheduling_timestamp);
    setJsonTimestamp(object, T::KEY_NOTIFIED_SCHEDULER_WAITING_TIMESTAMP,
                     notified_scheduler_waiting_timestamp);
    setJsonTimestamp(object, T::KEY_SCHEDULER_ASSIGNED_TO_REMOTE_AGENT_TIMESTAMP,
                     scheduler_assigned_to_remote_agent_timestamp);
    object.set(T::KEY_CACHE_HIT, cache_hit);
    if (next_build_job_item)
    {
        Poco::JSON::Object::Ptr next = new Poco::JSON::Object();
        // The next item writes itself through its own toJSON, taking its read lock while this
        // item's read lock is held; the NextItem rank allows that order.
        next_build_job_item->toJSON(*next);
        object.set(T::KEY_NEXT_BUILD_JOB_ITEM, next);
    }
}

void BuildJobItemBase::readJSONUnlocked(const Poco::JSON::Object::Ptr& object)
{
    // Derived readers call this first and then read their own keys, in the same order as
    // writeJSONUnlocked writes them.
    readBaseKeys(object);
}

void BuildJobItemBase::readBaseKeys(const Poco::JSON::Object::Ptr& object)
{
    uuid = readString(object, T::KEY_UUID);
    name = readString(object, T::KEY_NAME);
    // A missing key gives an empty Poco::Dynamic::Var, and its convert throws, so every converted
    // key here is required.
    build_status = static_cast<BuildStatus>(object->get(T::KEY_BUILD_STATUS).convert<Poco::Int32>());
    scheduling_status =
        static_cast<SchedulingStatus>(object->get(T::KEY_SCHEDULING_STATUS).convert<Poco::Int32>());
    client_response_status =
        static_cast<ClientResponseStatus>(object->get(T::KEY_CLIENT_RESPONSE_STATUS).convert<Poco::Int32>());
    build_output_path = readString(object, T::KEY_BUILD_OUTPUT_PATH);
    build_output = readString(object, T::KEY_BUILD_OUTPUT);
    working_dir_path = readString(object, T::KEY_WORKING_DIR_PATH);
    build_exit_code = object->get(T::KEY_BUILD_EXIT_CODE).convert<Poco::Int32>();
    output_file = readString(object, T::KEY_OUTPUT_FILE);
    output_file_name_path = readString(object, T::KEY_OUTPUT_FILE_NAME_PATH);
    build_attempts = object->get(T::KEY_BUILD_ATTEMPTS).convert<Poco::UInt32>();
    build_duration = object->get(T::KEY_BUILD_DURATION).convert<double>();
    build_elapsed = object->get(T::KEY_BUILD_ELAPSED).convert<double>();
    last_scheduling_timestamp = getJsonTimestamp(object, T::KEY_LAST_SCHEDULING_TIMESTAMP);
    notified_scheduler_waiting_timestamp =
        getJsonTimestamp(object, T::KEY_NOTIFIED_SCHEDULER_WAITING_TIMESTAMP);
    scheduler_assigned_to_remote_agent_timestamp =
        getJsonTimestamp(object, T::KEY_SCHEDULER_ASSIGNED_TO_REMOTE_AGENT_TIMESTAMP);
    cache_hit = object->get(T::KEY_CACHE_HIT).convert<bool>();

    // getObject returns null when the key is absent or not an object, so a single item stops here.
    Poco::JSON::Object::Ptr next = object->getObject(T::KEY_NEXT_BUILD_JOB_ITEM);
    if (next.isNull())
        return;
    // A chain is a pre-processing step and its compile step; nothing longer is
    // accepted (it could only be forged, and nesting has no bound otherwise).
    if (next->has(T::KEY_NEXT_BUILD_JOB_ITEM))
        throw Poco::DataFormatException("A build job item chain has at most two items");
    // The nested item is built by the factory from its own type id, and an unknown id leaves no
    // next item. The check above ensures the nested object carries no further item.
    next_build_job_item = createBuildJobItem(next->get(T::KEY_TYPE_ID).convert<std::string>(), next);
    if (next_build_job_item)
        next_build_job_item->lock.rankAs(LockOrder::NextItem);
}

void deleteBuildJobItems(BuildJobItems& items)
{
    // Clearing drops only this list's references; an item shared elsewhere stays alive.
    items.clear();
}
} // namespace Quarn::Utils::Build
