#pragma once

// The build session of one hook process: its UUID, the run's build jobs, the
// work path of its intermediate files and the installed toolsets. It makes the
// jobs and is the one place of the hook that runs the compiler driver.

#include "hooks/quarn-cl/ReasonHeaders.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildEnvironmentManager.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVS.h"
#include "utils/Build/Toolset.h"

#include <Poco/Mutex.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Quarn::Hook
{
class Builder
{
public:
    // The singleton, created on first use from the application's configuration.
    static Builder& instance();

    // Reads the sleep setting and lists the toolsets installed for the programs
    // in `applicationDirectory`. Ends the process with exit code 1 when
    // get-vcvarsall.bat is missing there. Registers itself as the instance.
    Builder(const Poco::Util::AbstractConfiguration& config, const std::string& applicationDirectory);
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    virtual ~Builder();

    // When the item is being cancelled (Cancelling or Cancelled): marks it
    // Cancelled, logs it and returns true, so that the caller stops there.
    static bool checkCancelling(const Utils::Build::BuildJobItemPtr& item);

    // Empties the job list (the run owns the jobs).
    virtual void clearBuildJobs();
    virtual std::shared_ptr<Utils::Build::BuildEnvironmentManager> getBuildEnvironmentManager();
    // A new job of the session; not added to the list.
    virtual Utils::Build::BuildJobPtr createBuildJob(int buildType, const std::string& sourceFile,
                                                     const std::vector<std::string>& options,
                                                     const std::string& workingDirectory,
                                                     const Utils::Build::Toolset& toolset,
                                                     const std::string& initiatingProcessPath);
    // Run cl.exe for the item (the library's compile step, with the job's
    // toolset) and record the outcome in it. The result is the
    // compiler's report as it is to be echoed (one trailing CR LF and any file
    // tracker line removed), or none when the compiler did not run to its end
    // (cancelled, or it could not be started). Nothing is echoed here: the
    // caller echoes the report of the attempt that counts.
    virtual std::optional<std::string> preProcess(const Utils::Build::BuildEnvironmentPtr& environment,
                                                  const Utils::Build::BuildJobPtr& job,
                                                  const Utils::Build::BuildJobItemPtr& item);
    virtual std::optional<std::string> compile(const Utils::Build::BuildEnvironmentPtr& environment,
                                               const Utils::Build::BuildJobPtr& job,
                                               const Utils::Build::BuildJobItemPtr& item);
    // Adds the run's next source, in the build's order. The run's jobs are all
    // added before any of them starts.
    virtual void addBuildJob(const Utils::Build::BuildJobPtr& job);
    // True when a later source of the run has the job's final object as its own
    // (two sources of one name and a folder "/Fo"): cl.exe compiles its sources
    // in order and leaves the later one's object there, so the job's compile
    // decides nothing of that file and leaves it alone.
    virtual bool leavesObjectToLaterSource(const Utils::Build::BuildJob& job) const;
    // A compile of the source itself for a job that leaves its object to a later
    // source writes it to the job's own object in the session folder instead.
    static void keepObjectInSession(Utils::Build::BuildJobItemMSVS& item);
    virtual void removeBuildJob(const Utils::Build::BuildJobPtr& job);
    virtual std::vector<Utils::Build::BuildJobPtr> getBuildJobs() const;
    virtual std::string getBuildSessionUuid() const;
    // True when a job of the list has a Pending or Running item.
    virtual bool hasActiveBuildJobs() const;
    virtual void setWorkPath(const std::string& path);
    virtual std::string getWorkPath() const;
    virtual std::string getOutputPath(const std::string& value) const;
    virtual std::string getObjectPath(const std::string& fileName) const;
    // Creates the work directory when missing and, in it, this session's folder,
    // readable and writable by this user and the agent's account only, whatever
    // the umask. Before the agent's account is set (a run without an agent)
    // the folder is shared with the owner of the work directory.
    virtual void createWorkDirectory();
    // The account of the agent that builds the session's jobs, as its connection
    // tells it (-1: it could not be found; none: a run without an agent); the
    // next work path's session folder is shared with it.
    virtual void setAgentAccount(std::optional<long> account);
    // Why the agent whose account was set cannot reach the session's folder (its
    // account unknown, the folder not made or not shared with it); empty when it
    // can, and while no agent's account is set.
    virtual std::string getSessionFolderProblem() const;
    virtual std::string getSessionFolderPath() const;
    // For a session its agent cannot reach: when its folder could not be made,
    // the session's work files go to a folder of this user's below `path`
    // instead (shared with nobody but the owner of `path`). The reason stays.
    virtual void keepSessionWithoutAgent(const std::string& path);
    virtual void ensureBuildSessionUuid();
    // Writes the session's two environment files when they are missing; none
    // when the session's folder is unusable (see getSessionFolderProblem).
    virtual void writeEnvironmentFiles(const Utils::Build::BuildJobPtr& job,
                                       const Utils::Build::VCVarsMap& variables);
    // What the run's pre-processings learnt of the headers that ask for the
    // full pre-processing, shared by them.
    ReasonHeaders& getReasonHeaders();

private:
    // Milliseconds between two looks at a compile the hook runs. Its end ends
    // the wait at once; only a cancellation waits for the next look, and each
    // look wakes the worker (a warm build's pre-processings run for a second
    // or more each).
    static constexpr int kCompilePollMillisecs = 250;

    void createSessionFolder();
    std::optional<std::string> runCompiler(bool compileStage,
                                           const Utils::Build::BuildEnvironmentPtr& environment,
                                           const Utils::Build::BuildJobPtr& job,
                                           const Utils::Build::BuildJobItemPtr& item);

    std::string sessionUuid;
    std::vector<Utils::Build::BuildJobPtr> buildJobs;
    // The jobs (uuids) whose final object a later source of the run has as its own.
    std::set<std::string> objectsLeftToLaterSources;
    int sleepAfterLaunch = -1;
    std::string workPath;
    std::optional<long> agentAccount;
    std::string sessionFolderProblem;
    std::shared_ptr<Utils::Build::BuildEnvironmentManager> buildEnvironmentManager;
    ReasonHeaders reasonHeaders;
    Poco::Mutex mutex;
};
} // namespace Quarn::Hook
