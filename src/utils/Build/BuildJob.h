#pragma once

// One source file of one cl.exe invocation that the compiler hook took over:
// the unit of work of the cluster. It creates its steps (job items), travels as
// JSON between the programs, and is held by std::shared_ptr wherever two
// threads or containers use it. Its assigned and initiating agents, which the
// agent's and the scheduler's threads change while others read them, are guarded
// by a lock of the job's own and handed out as copies; the other fields have no
// lock: the job's holder guards them.

#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildJobItemBase.h"
#include "utils/Build/Toolset.h"

#include "utils/RankedRWLock.h"
#include <Poco/DateTime.h>
#include <Poco/Event.h>
#include <Poco/JSON/Object.h>

#include <Poco/RWLock.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarn::Utils
{
class MsgStreamSocket;
}

namespace Quarn::Utils::Build
{
class BuildJob;
using BuildJobPtr = std::shared_ptr<BuildJob>;

class BuildJob
{
public:
    // Build types: which items a job creates.
    static constexpr int PRE_PROCESS_ONLY = 1;
    static constexpr int PRE_PROCESS_AND_COMPILE = 2;
    static constexpr int COMPILE_PRE_PROCESSED = 3;
    static constexpr int COMPILE_SOURCE = 4;

    // Empty texts and identifiers, received now, build type 0, no items.
    BuildJob();
    // As the default, then fromJSON; the items come from the JSON.
    explicit BuildJob(const Poco::JSON::Object::Ptr& object);
    // The compiler hook's job: a new UUID for the job and each item, items
    // created in <buildOutputPath>/<sessionUuid>/.
    BuildJob(const std::string& sessionUuid, int buildType, const std::string& cppFile,
             const std::vector<std::string>& clExeArgs, const std::string& workingDirPath,
             const std::string& buildOutputPath, const std::string& visualStudioName,
             const std::string& visualStudioVersion, const std::string& targetArchitecture,
             const std::string& vcToolsVersion, const std::string& windowsSdkVersion,
             const std::string& initiatingProcessFileExePath);
    // The same with the toolset's five values.
    BuildJob(const std::string& sessionUuid, int buildType, const std::string& cppFile,
             const std::vector<std::string>& clExeArgs, const std::string& workingDirPath,
             const std::string& buildOutputPath, const Toolset& toolset,
             const std::string& initiatingProcessFileExePath);
    // As the first, but the job keeps the given UUID (a new one when empty) and the
    // created items take the given item UUID when it is not empty.
    BuildJob(const std::string& sessionUuid, const std::string& uuid, const std::string& itemUuid,
             int buildType, const std::string& cppFile, const std::vector<std::string>& clExeArgs,
             const std::string& workingDirPath, const std::string& buildOutputPath,
             const std::string& visualStudioName, const std::string& visualStudioVersion,
             const std::string& targetArchitecture, const std::string& vcToolsVersion,
             const std::string& windowsSdkVersion, const std::string& initiatingProcessFileExePath);
    // Copies every field and the whole chain of items (no item is shared); the
    // copy has no event and no connection.
    BuildJob(const BuildJob& other);
    BuildJob& operator=(const BuildJob&) = delete;
    // Releases the items, the event and the connection; a connection that no one
    // else holds is shut down and closed.
    virtual ~BuildJob();

    virtual std::string getSessionUuid() const;
    virtual void setSessionUuid(const std::string& value);
    virtual std::string getUuid() const;
    virtual void setUuid(const std::string& value);
    virtual int getBuildType() const;
    virtual void setBuildType(int value);
    virtual std::string getCppFile() const;
    virtual void setCppFile(const std::string& value);
    virtual std::vector<std::string>& getClExeArgs();
    virtual std::string getWorkingDirPath() const;
    virtual void setWorkingDirPath(const std::string& value);
    virtual std::string getBuildOutputPath() const;
    // A new value is passed on to the items as <value>/<session uuid>/.
    virtual void setBuildOutputPath(const std::string& value);
    // The five toolset values as one; the accessors below read and write one each.
    virtual Toolset getToolset() const;
    virtual void setToolset(const Toolset& value);
    virtual std::string getVisualStudioName() const;
    virtual void setVisualStudioName(const std::string& value);
    virtual std::string getVisualStudioVersion() const;
    virtual void setVisualStudioVersion(const std::string& value);
    virtual std::string getTargetArchitecture() const;
    virtual void setTargetArchitecture(const std::string& value);
    virtual std::string getVCToolsVersion() const;
    virtual void setVCToolsVersion(const std::string& value);
    virtual std::string getWindowsSDKVersion() const;
    virtual void setWindowsSDKVersion(const std::string& value);
    virtual std::string getInitiatingProcessFileExePath() const;
    virtual void setInitiatingProcessFileExePath(const std::string& value);
    virtual Poco::DateTime getReceivedDateTime() const;
    virtual void setReceivedDateTime(const Poco::DateTime& value);
    virtual AgentIdentifier getAssignedAgent() const;
    virtual void setAssignedAgent(const AgentIdentifier& agent);
    virtual AgentIdentifier getInitiatingAgent() const;
    virtual void setInitiatingAgent(const AgentIdentifier& agent);
    virtual BuildJobItems& getBuildJobItems();
    virtual const BuildJobItems& getBuildJobItems() const;

    virtual BuildJobItemPtr getPendingBuildJobItem() const;
    virtual BuildJobItemPtr getRunningBuildJobItem() const;
    virtual BuildJobItemPtr getPendingOrRunningBuildJobItem() const;
    // Every item (and next item) that is Pending or Running becomes Failed.
    virtual void failPendingAndRunningBuildJobItems();

    // Set and used by the compiler hook only; never transferred.
    virtual void setJobEvent(const std::shared_ptr<Poco::Event>& event);
    virtual std::shared_ptr<Poco::Event> getJobEvent() const;
    virtual void setJobConnection(const std::shared_ptr<MsgStreamSocket>& connection);
    virtual std::shared_ptr<MsgStreamSocket> getJobConnection() const;

    virtual void toJSON(Poco::JSON::Object& object) const;
    // Throws on a null object, a missing key, a "session_uuid" that is neither
    // empty nor UUID text, a missing "cl_exe_args" or "build_job_items" array,
    // an element that is not an object or has no "type_id", and on the items'
    // own reading errors. Elements of an unknown "type_id" are left out.
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);

    virtual void createBuildJobItems();
    virtual void ensureUuid();
    // Re-derives every path of every item (input, pre-processed file, object,
    // pdb, "/Fo", "/Fd") for <workPath>/<sessionUuid>/, so that an agent can
    // build a job received from another program in its own work directory. The
    // session must be UUID text (Poco::InvalidArgumentException otherwise).
    virtual void rederiveItemPaths(const std::string& workPath, const std::string& sessionUuid);

    // The last item, in chain order, whose build status is one of the given.
    virtual BuildJobItemPtr findBuildJobItemByStatuses(const std::vector<BuildStatus>& statuses) const;
    // The first item, in chain order, with the given build status.
    virtual BuildJobItemPtr findBuildJobItemByStatus(BuildStatus status) const;

private:
    // The items' output directory: <build_output_path>/<session_uuid>/.
    std::string getSessionOutputPath() const;

    std::string session_uuid;
    std::string uuid;
    std::string preset_item_uuid;
    std::string cpp_file;
    std::string working_dir_path;
    Toolset toolset;
    std::string initiating_process_file_exe_path;
    std::string build_output_path;
    AgentIdentifier assigned_agent;
    Poco::DateTime received_datetime;
    AgentIdentifier initiating_agent;
    // Guards assigned_agent and initiating_agent.
    mutable RankedRWLock agentsLock{LockOrder::Job};
    int build_type = 0;
    BuildJobItems build_job_items;
    std::vector<std::string> cl_exe_args;
    std::shared_ptr<Poco::Event> job_event;
    std::shared_ptr<MsgStreamSocket> job_connection;
};
} // namespace Quarn::Utils::Build
