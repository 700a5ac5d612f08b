/*
 * Implements the build job, one source file of one compile, and how it is built, copied, sent and
 * queried. The full constructor creates the items through createBuildJobItems: one item, or a
 * pre-processing item chained to a compile item, all writing to
 * <build_output_path>/<session_uuid>/. toJSON and fromJSON carry every field except the hook's
 * event and connection, and fromJSON replaces the items with ones the factory builds from each
 * element's "type_id". Only the two agent fields are read and written under agentsLock. Status
 * queries and failPendingAndRunningBuildJobItems walk the items through visitJobItems and
 * findJobItem.
 */
#include "utils/Build/BuildJob.h"

#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuildJobItemFactory.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuildJobItemWalk.h"
#include "utils/Build/BuildJobJson.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/JobItemState.h"
#include "utils/JsonTimestamps.h"
#include "utils/LockedField.h"
#include "utils/MsgStreamSocket.h"
#include "utils/Socket.h"
#include "utils/StringUtils.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include <algorithm>

namespace Quarn::Utils::Build
{
namespace T = BuildJobText;

namespace
{
// Stores the agent as a nested object under the key, filled by the agent's own toJSON; toJSON
// calls it once for each of the two agents.
void writeAgent(Poco::JSON::Object& object, const std::string& key, const AgentIdentifier& agent)
{
    Poco::JSON::Object::Ptr agentObject = new Poco::JSON::Object();
    agent.toJSON(*agentObject);
    object.set(key, agentObject);
}

// A key that yields no object leaves the agent unchanged instead of throwing, so JSON without
// agents keeps the identifiers the job already has.
void readAgent(const Poco::JSON::Object::Ptr& object, const std::string& key, AgentIdentifier& agent)
{
    Poco::JSON::Object::Ptr agentObject = object->getObject(key);
    if (!agentObject.isNull())
        agent.fromJSON(agentObject);
}
} // namespace

BuildJob::BuildJob() = default;

BuildJob::BuildJob(const Poco::JSON::Object::Ptr& object)
{
    fromJSON(object);
}

// Passes empty job and item UUIDs, so ensureUuid gives the job a new UUID and no preset item UUID
// is applied.
BuildJob::BuildJob(const std::string& sessionUuid, int buildType, const std::string& cppFile,
                   const std::vector<std::string>& clExeArgs, const std::string& workingDirPath,
                   const std::string& buildOutputPath, const std::string& visualStudioName,
                   const std::string& visualStudioVersion, const std::string& targetArchitecture,
                   const std::string& vcToolsVersion, const std::string& windowsSdkVersion,
                   const std::string& initiatingProcessFileExePath)
    : BuildJob(sessionUuid, "", "", buildType, cppFile, clExeArgs, workingDirPath, buildOutputPath,
               visualStudioName, visualStudioVersion, targetArchitecture, vcToolsVersion, windowsSdkVersion,
               initiatingProcessFileExePath)
{
}

// Unpacks the toolset into the five separate strings of the constructor above.
BuildJob::BuildJob(const std::string& sessionUuid, int buildType, const std::string& cppFile,
                   const std::vector<std::string>& clExeArgs, const std::string& workingDirPath,
                   const std::string& buildOutputPath, const Toolset& values,
                   const std::string& initiatingProcessFileExePath)
    : BuildJob(sessionUuid, buildType, cppFile, clExeArgs, workingDirPath, buildOutputPath,
               values.visualStudioName, values.visualStudioVersion, values.targetArchitecture,
               values.vcToolsVersion, values.windowsSDKVersion, initiatingProcessFileExePath)
{
}

BuildJob::BuildJob(const std::string& sessionUuid, const std::string& uuidValue, const std::string& itemUuid,
                   int buildType, const std::string& cppFile, const std::vector<std::string>& clExeArgs,
                   const std::string& workingDirPath, const std::string& buildOutputPath,
                   const std::string& visualStudioName, const std::string& visualStudioVersion,
                   const std::string& targetArchitecture, const std::string& vcToolsVersion,
                   const std::string& windowsSdkVersion, const std::string& initiatingProcessFileExePath)
    : session_uuid(sessionUuid), uuid(uuidValue), preset_item_uuid(itemUuid), cpp_file(cppFile),
      working_dir_path(workingDirPath), toolset{visualStudioName, visualStudioVersion, targetArchitecture,
                                                vcToolsVersion, windowsSdkVersion},
      initiating_process_file_exe_path(initiatingProcessFileExePath), build_output_path(buildOutputPath),
      build_type(buildType), cl_exe_args(clExeArgs)
{
    // Runs after every field is set, because it reads build_type, cpp_file, cl_exe_args, the
    // toolset and both paths; it also strips "/MP" from the stored arguments and sets
    // received_datetime to now.
    createBuildJobItems();
}

// The agents are copied through the locked getters, so the source's agentsLock is held while they
// are read. Event and connection are not copied, so this copy's destructor never closes the hook's
// socket.
BuildJob::BuildJob(const BuildJob& other)
    : session_uuid(other.session_uuid), uuid(other.uuid), preset_item_uuid(other.preset_item_uuid),
      cpp_file(other.cpp_file), working_dir_path(other.working_dir_path), toolset(other.toolset),
      initiating_process_file_exe_path(other.initiating_process_file_exe_path),
      build_output_path(other.build_output_path), assigned_agent(other.getAssignedAgent()),
      received_datetime(other.received_datetime), initiating_agent(other.getInitiatingAgent()),
      build_type(other.build_type), cl_exe_args(other.cl_exe_args)
{
    // Each item is deep-copied with its whole chain; a null entry stays null, so the copy's items
    // keep the source's positions.
    for (const BuildJobItemPtr& item : other.build_job_items)
        build_job_items.push_back(item ? item->cloneChain() : nullptr);
}

BuildJob::~BuildJob()
{
    // Items go first. The socket test below relies on use_count: if the hook still holds a second
    // pointer (count 2), the socket stays open.
    deleteBuildJobItems(build_job_items);
    // The job owns the hook's connection: when no one else holds it, it ends here.
    if (job_connection && job_connection.use_count() == 1 && job_connection->getSocket())
        closeSocket(*job_connection->getSocket());
}

std::string BuildJob::getSessionUuid() const
{
    return session_uuid;
}

void BuildJob::setSessionUuid(const std::string& value)
{
    session_uuid = value;
}

std::string BuildJob::getUuid() const
{
    return uuid;
}

void BuildJob::setUuid(const std::string& value)
{
    uuid = value;
}

int BuildJob::getBuildType() const
{
    return build_type;
}

void BuildJob::setBuildType(int value)
{
    build_type = value;
}

std::string BuildJob::getCppFile() const
{
    return cpp_file;
}

void BuildJob::setCppFile(const std::string& value)
{
    cpp_file = value;
}

// Returns a reference, so callers change the job's own argument list in place.
std::vector<std::string>& BuildJob::getClExeArgs()
{
    return cl_exe_args;
}

std::string BuildJob::getWorkingDirPath() const
{
    return working_dir_path;
}

void BuildJob::setWorkingDirPath(const std::string& value)
{
    working_dir_path = value;
}

std::string BuildJob::getBuildOutputPath() const
{
    return build_output_path;
}

void BuildJob::setBuildOutputPath(const std::string& value)
{
    // An unchanged value returns early and skips the walk over the items.
    if (value == build_output_path)
        return;
    build_output_path = value;
    // Items get the session subdirectory, not the raw value: value "out" with session "S" gives
    // getSubDirectoryPath("out", "S").
    std::string itemOutputPath = getSessionOutputPath();
    // Only the vector's own entries are visited here, unlike rederiveItemPaths, which goes through
    // visitJobItems.
    for (const BuildJobItemPtr& item : build_job_items)
        if (item)
            item->setBuildOutputPath(itemOutputPath);
}

Toolset BuildJob::getToolset() const
{
    return toolset;
}

void BuildJob::setToolset(const Toolset& value)
{
    // Only the job's copy changes; items already created keep the toolset values they were given
    // when they were made.
    toolset = value;
}

std::string BuildJob::getVisualStudioName() const
{
    return toolset.visualStudioName;
}

void BuildJob::setVisualStudioName(const std::string& value)
{
    toolset.visualStudioName = value;
}

std::string BuildJob::getVisualStudioVersion() const
{
    return toolset.visualStudioVersion;
}

void BuildJob::setVisualStudioVersion(const std::string& value)
{
    toolset.visualStudioVersion = value;
}

std::string BuildJob::getTargetArchitecture() const
{
    return toolset.targetArchitecture;
}

void BuildJob::setTargetArchitecture(const std::string& value)
{
    toolset.targetArchitecture = value;
}

std::string BuildJob::getVCToolsVersion() const
{
    return toolset.vcToolsVersion;
}

void BuildJob::setVCToolsVersion(const std::string& value)
{
    toolset.vcToolsVersion = value;
}

std::string BuildJob::getWindowsSDKVersion() const
{
    return toolset.windowsSDKVersion;
}

void BuildJob::setWindowsSDKVersion(const std::string& value)
{
    toolset.windowsSDKVersion = value;
}

std::string BuildJob::getInitiatingProcessFileExePath() const
{
    return initiating_process_file_exe_path;
}

void BuildJob::setInitiatingProcessFileExePath(const std::string& value)
{
    initiating_process_file_exe_path = value;
}

Poco::DateTime BuildJob::getReceivedDateTime() const
{
    return received_datetime;
}

void BuildJob::setReceivedDateTime(const Poco::DateTime& value)
{
    received_datetime = value;
}

AgentIdentifier BuildJob::getAssignedAgent() const
{
    // readLocked returns a copy taken under agentsLock, so the caller holds a snapshot that later
    // writes do not change.
    return readLocked(agentsLock, assigned_agent);
}

void BuildJob::setAssignedAgent(const AgentIdentifier& agent)
{
    writeLocked(agentsLock, assigned_agent, agent);
}

AgentIdentifier BuildJob::getInitiatingAgent() const
{
    return readLocked(agentsLock, initiating_agent);
}

void BuildJob::setInitiatingAgent(const AgentIdentifier& agent)
{
    writeLocked(agentsLock, initiating_agent, agent);
}

BuildJobItems& BuildJob::getBuildJobItems()
{
    return build_job_items;
}

const BuildJobItems& BuildJob::getBuildJobItems() const
{
    return build_job_items;
}

BuildJobItemPtr BuildJob::getPendingBuildJobItem() const
{
    return findBuildJobItemByStatus(Pending);
}

BuildJobItemPtr BuildJob::getRunningBuildJobItem() const
{
    return findBuildJobItemByStatus(Running);
}

BuildJobItemPtr BuildJob::getPendingOrRunningBuildJobItem() const
{
    return findBuildJobItemByStatuses({Pending, Running});
}

void BuildJob::failPendingAndRunningBuildJobItems()
{
    // The Fail rows move only what is Pending or Running; an ended item is left
    // alone without the refusal a move from its state would log.
    visitJobItems(*this,
                  [this](const BuildJobItemPtr& item)
                  {
                      const BuildStatus status = item->getBuildStatus();
                      if (status == Pending || status == Running)
                          JobItemState::apply(*item, this, JobItemEvent::Fail);
                  });
}

void BuildJob::setJobEvent(const std::shared_ptr<Poco::Event>& event)
{
    job_event = event;
}

std::shared_ptr<Poco::Event> BuildJob::getJobEvent() const
{
    return job_event;
}

void BuildJob::setJobConnection(const std::shared_ptr<MsgStreamSocket>& connection)
{
    job_connection = connection;
}

std::shared_ptr<MsgStreamSocket> BuildJob::getJobConnection() const
{
    return job_connection;
}

// Agents are read through the locked getters. A null item is written as an empty object, so the
// array keeps the vector's length.
void BuildJob::toJSON(Poco::JSON::Object& object) const
{
    object.set(T::KEY_SESSION_UUID, session_uuid);
    object.set(T::KEY_UUID, uuid);
    // Written as Int32 to match the convert<Poco::Int32> that fromJSON applies to this key.
    object.set(T::KEY_BUILD_TYPE, static_cast<Poco::Int32>(build_type));
    object.set(T::KEY_CPP_FILE, cpp_file);
    writeStringArray(object, T::KEY_CL_EXE_ARGS, cl_exe_args);
    object.set(T::KEY_BUILD_OUTPUT_PATH, build_output_path);
    object.set(T::KEY_WORKING_DIR_PATH, working_dir_path);
    writeToolsetKeys(object, toolset);
    object.set(T::KEY_INITIATING_PROCESS_FILE_EXE_PATH, initiating_process_file_exe_path);
    // Pairs with getJsonDateTime in fromJSON, so the received time round-trips in the same format.
    setJsonDateTime(object, T::KEY_RECEIVED_DATETIME, received_datetime);
    Poco::JSON::Array::Ptr items = new Poco::JSON::Array();
    for (const BuildJobItemPtr& item : build_job_items)
    {
        Poco::JSON::Object::Ptr itemObject = new Poco::JSON::Object();
        if (item)
            item->toJSON(*itemObject);
        items->add(itemObject);
    }
    object.set(T::KEY_BUILD_JOB_ITEMS, items);
    // The event and connection are never written, so a job read back from this JSON has neither.
    writeAgent(object, T::KEY_INITIATING_AGENT, getInitiatingAgent());
    writeAgent(object, T::KEY_ASSIGNED_AGENT, getAssignedAgent());
}

// Fields are assigned one at a time, so an exception partway through leaves the fields before it
// already overwritten.
void BuildJob::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull())
        throw Poco::NullPointerException("build job");
    std::string session = readString(object, T::KEY_SESSION_UUID);
    // The session names a directory on the receiver's disk.
    if (!session.empty() && !isUuidText(session))
        throw Poco::DataFormatException("Build job session uuid is not a UUID", session);
    session_uuid = session;
    uuid = readString(object, T::KEY_UUID);
    // A missing key gives an empty Poco Var, and converting it throws.
    build_type = object->get(T::KEY_BUILD_TYPE).convert<Poco::Int32>();
    cpp_file = readString(object, T::KEY_CPP_FILE);
    readStringArray(object, T::KEY_CL_EXE_ARGS, cl_exe_args);
    working_dir_path = readString(object, T::KEY_WORKING_DIR_PATH);
    build_output_path = readString(object, T::KEY_BUILD_OUTPUT_PATH);
    readToolsetKeys(object, toolset);
    initiating_process_file_exe_path = readString(object, T::KEY_INITIATING_PROCESS_FILE_EXE_PATH);
    received_datetime = getJsonDateTime(object, T::KEY_RECEIVED_DATETIME);
    {
        // Both agents are replaced under one write guard, so a reader never sees one new agent
        // beside one old one.
        RankedRWLock::WriteGuard guard(agentsLock);
        readAgent(object, T::KEY_INITIATING_AGENT, initiating_agent);
        readAgent(object, T::KEY_ASSIGNED_AGENT, assigned_agent);
    }

    Poco::JSON::Array::Ptr items = object->getArray(T::KEY_BUILD_JOB_ITEMS);
    if (items.isNull())
        throw Poco::NullPointerException(T::KEY_BUILD_JOB_ITEMS);
    // An empty array returns before the current items are released, so a job that already has
    // items keeps them unchanged.
    if (items->size() == 0)
        return;
    // A non-empty array replaces the items completely; none of the old ones are merged in.
    deleteBuildJobItems(build_job_items);
    for (std::size_t i = 0; i < items->size(); ++i)
    {
        Poco::JSON::Object::Ptr itemObject = items->getObject(static_cast<unsigned>(i));
        if (itemObject.isNull())
            throw Poco::BadCastException("A build job item must be a JSON object");
        // The factory picks the item class from "type_id"; a null result, for an unknown type, is
        // left out, so the list can be shorter than the array.
        BuildJobItemPtr item = createBuildJobItem(readString(itemObject, T::KEY_TYPE_ID), itemObject);
        if (item)
            build_job_items.push_back(item);
    }
}

// Appends to build_job_items without clearing it, so a second call adds a second chain.
void BuildJob::createBuildJobItems()
{
    ensureUuid();
    // Each job is one compile: the driver's own parallelism is left out (an
    // argument removed, never emptied: an empty one would reach the compiler).
    cl_exe_args.erase(std::remove(cl_exe_args.begin(), cl_exe_args.end(), T::ARG_MULTI_PROCESS),
                      cl_exe_args.end());
    // Computed once and shared by every item made below, so all of them write into the same
    // session directory.
    std::string outputPath = getSessionOutputPath();

    BuildJobItemPtr first;
    BuildJobItemPtr second;
    switch (build_type)
    {
    case PRE_PROCESS_ONLY:
    case PRE_PROCESS_AND_COMPILE:
        // The pre-processing item gets the stripped arguments and the session directory as its
        // output location.
        first = std::make_shared<BuildJobItemMSVSCPPpreProc>(
            cpp_file, cl_exe_args, working_dir_path, outputPath, toolset.visualStudioName,
            toolset.visualStudioVersion, toolset.targetArchitecture, toolset.vcToolsVersion,
            toolset.windowsSDKVersion);
        if (build_type == PRE_PROCESS_AND_COMPILE)
        {
            // The compile step's input is the pre-processor's output file, and the source is
            // passed last, so the compile can still name it.
            second = std::make_shared<BuildJobItemMSVSCPP>(
                COMPILE_PRE_PROCESSED, first->getOutputFile(), cl_exe_args, working_dir_path, outputPath,
                toolset.visualStudioName, toolset.visualStudioVersion, toolset.targetArchitecture,
                toolset.vcToolsVersion, toolset.windowsSDKVersion, cpp_file);
            first->setNextBuildJobItem(second);
        }
        break;
    case COMPILE_PRE_PROCESSED:
    case COMPILE_SOURCE:
        // COMPILE_SOURCE compiles cpp_file itself and passes an empty source name;
        // COMPILE_PRE_PROCESSED compiles getPreProcFileName(cpp_file) and passes cpp_file as the
        // source.
        first = std::make_shared<BuildJobItemMSVSCPP>(
            build_type, build_type == COMPILE_SOURCE ? cpp_file : getPreProcFileName(cpp_file), cl_exe_args,
            working_dir_path, outputPath, toolset.visualStudioName, toolset.visualStudioVersion,
            toolset.targetArchitecture, toolset.vcToolsVersion, toolset.windowsSDKVersion,
            build_type == COMPILE_SOURCE ? std::string() : cpp_file);
        break;
    // Any other build type, including the default 0, creates no item; received_datetime is still
    // reset below.
    default:
        break;
    }

    if (first)
    {
        // The compile item first, then the pre-processing item.
        std::vector<BuildJobItemPtr> created;
        if (second)
            created.push_back(second);
        created.push_back(first);
        // Example: PRE_PROCESS_AND_COMPILE with an assigned agent whose key is non-empty marks
        // both items ScheduledFromRemoteAgent; COMPILE_SOURCE never marks.
        if (build_type != COMPILE_SOURCE && !getAssignedAgent().getKey().empty())
            for (const BuildJobItemPtr& item : created)
                item->setSchedulingStatus(ScheduledFromRemoteAgent);
        // Both items of a chain get the same preset UUID.
        if (!preset_item_uuid.empty())
            for (const BuildJobItemPtr& item : created)
                item->setUuid(preset_item_uuid);
        // Only the head of the chain goes into the vector; the compile item is reached through the
        // pre-processing item's next pointer.
        build_job_items.push_back(first);
    }
    // A default Poco::DateTime is the current time, so items created here stamp the job as
    // received now.
    received_datetime = Poco::DateTime();
}

void BuildJob::ensureUuid()
{
    // Keeps a UUID that is already set; only an empty one is replaced.
    if (uuid.empty())
        uuid = createUuid();
}

void BuildJob::rederiveItemPaths(const std::string& workPath, const std::string& sessionUuid)
{
    // Checked before any field changes, so a rejected session leaves the job as it was.
    if (!isUuidText(sessionUuid))
        throw Poco::InvalidArgumentException("Build job session uuid is not a UUID", sessionUuid);
    session_uuid = sessionUuid;
    build_output_path = workPath;
    std::string itemOutputPath = getSessionOutputPath();
    visitJobItems(*this,
                  [&itemOutputPath](const BuildJobItemPtr& item) { item->rederivePaths(itemOutputPath); });
}

BuildJobItemPtr BuildJob::findBuildJobItemByStatuses(const std::vector<BuildStatus>& statuses) const
{
    // Each match overwrites found, so the last one visited wins. Example: a Pending head followed
    // by a Running next item returns the Running one.
    BuildJobItemPtr found;
    visitJobItems(*this,
                  [&](const BuildJobItemPtr& item)
                  {
                      BuildStatus status = item->getBuildStatus();
                      for (BuildStatus wanted : statuses)
                          if (status == wanted)
                              found = item;
                  });
    return found;
}

BuildJobItemPtr BuildJob::findBuildJobItemByStatus(BuildStatus status) const
{
    // With the same chain, searching for Pending returns the head; findJobItem gives the first
    // match in visiting order.
    return findJobItem(*this,
                       [status](const BuildJobItemPtr& item) { return item->getBuildStatus() == status; });
}

std::string BuildJob::getSessionOutputPath() const
{
    // Used for items everywhere: createBuildJobItems, setBuildOutputPath and rederiveItemPaths all
    // call it after session_uuid and build_output_path are set.
    return getSubDirectoryPath(build_output_path, session_uuid);
}

} // namespace Quarn::Utils::Build
