/*
 * Runs the hook's compiles and keeps its build session: the lazily made singleton, the run's job
 * list with the jobs whose object a later source overwrites, the work path, and the session folder
 * with the reason it is unusable. preProcess and compile both go through runCompiler, which drives
 * CompileStep with HookCompileEvents as its callbacks and records the exit code, output and
 * duration on the item before marking it Succeeded or Failed. setWorkPath makes the work directory
 * and the session folder at once, so setAgentAccount must be called before it for the folder to be
 * shared with the agent. writeEnvironmentFiles, reached from the compile step's variablesReady
 * callback, takes the member mutex and writes nothing while sessionFolderProblem is set.
 */
#include "hooks/quarn-cl/Builder.h"

#include "hooks/quarn-cl/HookTexts.h"
#include "platform/SessionFolder.h"
#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemWalk.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/CompileStep.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/Build/JobItemState.h"
#include "utils/Config.h"
#include "utils/ConfigFileTrust.h"
#include "utils/EnvironmentVarsManager.h"
#include "utils/Logging.h"

#include <Poco/Bugcheck.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>
#include <Poco/Util/Application.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Quarn::Hook
{
using namespace Utils::Build;

namespace
{
// The one instance: the constructor sets it and the destructor of that same object clears it;
// instance() reads it under instanceMutex.
Builder* builderInstance = nullptr;
Poco::FastMutex instanceMutex;

} // namespace

// Both Cancelling and Cancelled end with CancelEnded applied; an item that is not an MSVS item is
// logged by its name instead of its input file.
bool Builder::checkCancelling(const BuildJobItemPtr& item)
{
    const BuildStatus status = item->getBuildStatus();
    if (status != Cancelling && status != Cancelled)
        return false;
    JobItemState::apply(*item, nullptr, JobItemEvent::CancelEnded);
    auto msvsItem = std::dynamic_pointer_cast<BuildJobItemMSVS>(item);
    QUARN_LOG_INFO(Texts::CANCELLING_FOR, msvsItem ? msvsItem->getInputFile() : item->getName());
    return true;
}

Builder& Builder::instance()
{
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    if (builderInstance == nullptr)
    {
        Poco::Util::AbstractConfiguration& config = Poco::Util::Application::instance().config();
        // The result is not kept here because the constructor stores itself in builderInstance;
        // when the vcvarsall check fails the process exits before that, so instance() never
        // returns a half-made object.
        new Builder(config, Utils::getConfigString(config, Texts::KEY_APPLICATION_DIR));
    }
    return *builderInstance;
}

Builder::Builder(const Poco::Util::AbstractConfiguration& config, const std::string& applicationDirectory)
    : sessionUuid(createUuid())
{
    // -1 when unset; it is passed to the compile step only for the compile stage, never for
    // pre-processing.
    sleepAfterLaunch = Utils::getConfigInt(config, Texts::KEY_SLEEP_AFTER_SUBMISSION, -1);
    buildEnvironmentManager = std::make_shared<BuildEnvironmentManager>(applicationDirectory);
    if (!buildEnvironmentManager->checkGetVcvarsallBat())
        std::exit(1);
    builderInstance = this;
}

Builder::~Builder()
{
    if (builderInstance == this)
        builderInstance = nullptr;
}

void Builder::clearBuildJobs()
{
    buildJobs.clear();
    // The set is emptied with the list so that uuids from an earlier run cannot mark a job of the
    // next one.
    objectsLeftToLaterSources.clear();
}

std::shared_ptr<BuildEnvironmentManager> Builder::getBuildEnvironmentManager()
{
    return buildEnvironmentManager;
}

BuildJobPtr Builder::createBuildJob(int buildType, const std::string& sourceFile,
                                    const std::vector<std::string>& options,
                                    const std::string& workingDirectory, const Toolset& toolset,
                                    const std::string& initiatingProcessPath)
{
    // The workPath of this moment is passed on, so a job made before setWorkPath receives an empty
    // work path.
    return std::make_shared<BuildJob>(sessionUuid, buildType, sourceFile, options, workingDirectory, workPath,
                                      toolset, initiatingProcessPath);
}

std::optional<std::string> Builder::preProcess(const BuildEnvironmentPtr& environment, const BuildJobPtr& job,
                                               const BuildJobItemPtr& item)
{
    if (!item)
        return std::nullopt;
    // A source pre-processed again starts from the end of its last run.
    const BuildStatus status = item->getBuildStatus();
    // Other states (Pending, Running, Cancelling) pass unchanged to runCompiler.
    if (status == Succeeded || status == Failed)
        JobItemState::apply(*item, job.get(), JobItemChange::record(Running));
    return runCompiler(false, environment, job, item);
}

ReasonHeaders& Builder::getReasonHeaders()
{
    return reasonHeaders;
}

std::optional<std::string> Builder::compile(const BuildEnvironmentPtr& environment, const BuildJobPtr& job,
                                            const BuildJobItemPtr& item)
{
    return runCompiler(true, environment, job, item);
}

namespace
{
// The hook's lines and cancellation marking at the points of the compile step.
class HookCompileEvents : public CompileStepEvents
{
public:
    HookCompileEvents(Builder& owner, const BuildJobPtr& buildJob, const BuildJobItemPtr& buildItem,
                      const std::string& stageText)
        : builder(owner), job(buildJob), item(buildItem), stage(stageText)
    {
    }

    // Returning true stops the compile step before cl.exe is launched.
    bool stopBeforeLaunch(BuildJobItemMSVS&) override { return Builder::checkCancelling(item); }
    void variablesReady(const VCVarsMap& variables) override
    {
        builder.writeEnvironmentFiles(job, variables);
    }
    std::string launchFailed(const Poco::Exception& e) override
    {
        QUARN_LOG_ERROR(Texts::LAUNCH_ERROR, stage, e.displayText());
        // The text returned holds the stage, the exception's code and its text.
        return Poco::format(std::string(Texts::LAUNCH_EXCEPTION_OUTPUT), stage, e.code(), e.displayText());
    }
    void checkingStatus(const BuildProcessInfo& child) override
    {
        QUARN_LOG_DEBUG(Texts::CHECKING_STATUS, stage, child.getSubjectFileName());
    }
    void stillRunning(const BuildProcessInfo&) override
    {
        QUARN_LOG_DEBUG(Texts::STILL_RUNNING, stage, inputFile());
    }
    void killing(const BuildProcessInfo&) override
    {
        QUARN_LOG_INFO(Texts::KILLING_PROCESS, stage, inputFile());
    }
    void returned(const BuildProcessInfo& child) override
    {
        // Duration in milliseconds divided by 1000 is logged as seconds: 1250 ms becomes 1.25.
        QUARN_LOG_INFO(Texts::RETURNED_WITH, stage, child.getExitCode(), child.getStatusText(),
                       child.getSubjectFileName(),
                       static_cast<double>(child.getDuration().totalMilliseconds()) / 1000.0);
    }

private:
    // The static cast relies on runCompiler having built these events only after its dynamic cast
    // to BuildJobItemMSVS succeeded.
    std::string inputFile() const { return std::static_pointer_cast<BuildJobItemMSVS>(item)->getInputFile(); }

    Builder& builder;
    BuildJobPtr job;
    BuildJobItemPtr item;
    std::string stage;
};
} // namespace

std::optional<std::string> Builder::runCompiler(bool compileStage, const BuildEnvironmentPtr& environment,
                                                const BuildJobPtr& job, const BuildJobItemPtr& item)
{
    const std::string stage = compileStage ? Texts::STAGE_COMPILE : Texts::STAGE_PRE_PROCESSING;
    // An item that is not an MSVS item gets no log, no state change and no result.
    auto msvsItem = std::dynamic_pointer_cast<BuildJobItemMSVS>(item);
    if (!msvsItem)
        return std::nullopt;
    const std::string inputFile = msvsItem->getInputFile();

    QUARN_LOG_INFO(Texts::BUILDING, stage, inputFile, msvsItem->getVisualStudioVersion(),
                   msvsItem->getVCToolsVersion(), msvsItem->getWindowsSDKVersion());
    QUARN_LOG_DEBUG(Texts::BUILDING_ARGS, stage, msvsItem->getTargetArchitecture(),
                    msvsItem->getCommandLine());

    const std::string outputDirectory = item->getOutputFileDirectory();
    // The output directory is made before launch so that the compiler has somewhere to write its
    // files.
    if (!outputDirectory.empty())
        ensurePathExists(outputDirectory);

    CompileSettings settings;
    settings.workingDirectory = item->getWorkingDirPath();
    settings.normalPriority = !compileStage;
    settings.sleepAfterLaunchMillisecs = compileStage ? sleepAfterLaunch : -1;
    settings.pollMillisecs = kCompilePollMillisecs;
    HookCompileEvents events(*this, job, item, stage);
    const CompileOutcome outcome =
        CompileStep(environment, job->getToolset(), settings, events).run(*msvsItem);
    // A cancelled compile or one that could not be started records nothing on the item.
    if (outcome.end != CompileEnd::Finished)
        return std::nullopt;

    std::string output = outcome.output;
    // removeTrackerLines edits the output in place and returns true only when it removed
    // something.
    if (CompilerOutput::removeTrackerLines(output))
        QUARN_LOG_DEBUG(Texts::TRACKER_MESSAGE, stage, item->getName());
    QUARN_LOG_DEBUG(Texts::OUTPUT_FOLLOWS, stage, inputFile);

    item->setBuildExitCode(outcome.exitCode);
    item->setBuildOutput(output);
    item->setBuildDuration(outcome.seconds);
    // Elapsed time is taken only from pre-processing, so a later compile does not overwrite it.
    if (!compileStage)
        item->setBuildElapsed(outcome.seconds);
    // Checked after the results are stored: an item cancelled while cl.exe ran is marked Cancelled
    // instead of Succeeded or Failed, and the caller gets no report.
    if (checkCancelling(item))
        return std::nullopt;
    // Only the exit code decides the state; the output is returned for failures as well.
    if (outcome.exitCode == 0)
    {
        JobItemState::apply(*item, nullptr, JobItemChange::record(Succeeded));
    }
    else
    {
        JobItemState::apply(*item, nullptr, JobItemChange::record(Failed));
        QUARN_LOG_DEBUG(Texts::SENDING_RESULT, stage, outcome.statusText, outcome.subjectFileName);
    }
    return output;
}

namespace
{
// The path where the job's compile leaves its object; empty when it has none.
std::string finalObjectOf(const BuildJob& job)
{
    std::string object;
    // When several compile items are visited, the last one's object wins; a job with none gives an
    // empty string.
    visitJobItems(job,
                  [&object](const BuildJobItemPtr& item)
                  {
                      if (auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(item))
                          object = compile->getFinalOutputObjectFileNamePath();
                  });
    return object;
}
} // namespace

void Builder::addBuildJob(const BuildJobPtr& job)
{
    // Each add compares with every earlier job. Example: a/x.cpp then b/x.cpp with a folder "/Fo"
    // both give obj/x.obj, so adding the second marks the first's uuid; the latest job is never
    // marked by its own add, and a third such source marks both earlier ones.
    const std::string object = finalObjectOf(*job);
    if (!object.empty())
        for (const BuildJobPtr& earlier : buildJobs)
            if (finalObjectOf(*earlier) == object)
                objectsLeftToLaterSources.insert(earlier->getUuid());
    buildJobs.push_back(job);
}

bool Builder::leavesObjectToLaterSource(const BuildJob& job) const
{
    return objectsLeftToLaterSources.count(job.getUuid()) != 0;
}

void Builder::keepObjectInSession(BuildJobItemMSVS& item)
{
    // The option prefix joined directly to the item's own output path, with no space between.
    const std::string object = std::string(BuildJobText::ARG_OBJECT_OUTPUT) + item.getOutputFileNamePath();
    std::vector<std::string>& args = item.getClExeArgs();
    bool named = false;
    // Every argument carrying the prefix is replaced, duplicates included; the option is appended
    // only when none carried it.
    for (std::string& arg : args)
        if (argStartsWith(arg, BuildJobText::ARG_OBJECT_OUTPUT))
        {
            arg = object;
            named = true;
        }
    if (!named)
        args.push_back(object);
}

void Builder::removeBuildJob(const BuildJobPtr& job)
{
    const std::string uuid = job->getUuid();
    // Only the first job with that uuid is removed; its entry in objectsLeftToLaterSources stays
    // until clearBuildJobs.
    auto found = std::find_if(buildJobs.begin(), buildJobs.end(),
                              [&uuid](const BuildJobPtr& entry) { return entry->getUuid() == uuid; });
    if (found != buildJobs.end())
        buildJobs.erase(found);
}

std::vector<BuildJobPtr> Builder::getBuildJobs() const
{
    // Returns a copy of the list of shared pointers.
    return buildJobs;
}

std::string Builder::getBuildSessionUuid() const
{
    return sessionUuid;
}

bool Builder::hasActiveBuildJobs() const
{
    return std::any_of(buildJobs.begin(), buildJobs.end(),
                       [](const BuildJobPtr& job)
                       { return job->getPendingOrRunningBuildJobItem() != nullptr; });
}

void Builder::setWorkPath(const std::string& path)
{
    // The session folder is made right away, with whatever agentAccount holds at this point.
    workPath = toDirectoryPath(path);
    createWorkDirectory();
}

std::string Builder::getWorkPath() const
{
    return workPath;
}

std::string Builder::getOutputPath(const std::string& value) const
{
    return createOutputPath(workPath, value);
}

std::string Builder::getObjectPath(const std::string& fileName) const
{
    return getSubDirectoryPath(workPath, "obj") + fileName;
}

void Builder::createWorkDirectory()
{
    createTemporaryOutputDirectory(workPath);
    createSessionFolder();
}

void Builder::setAgentAccount(std::optional<long> account)
{
    agentAccount = account;
}

std::string Builder::getSessionFolderProblem() const
{
    return sessionFolderProblem;
}

std::string Builder::getSessionFolderPath() const
{
    // Empty when either part is missing; createSessionFolder then does nothing.
    return workPath.empty() || sessionUuid.empty() ? std::string()
                                                   : getSubDirectoryPath(workPath, sessionUuid);
}

void Builder::keepSessionWithoutAgent(const std::string& path)
{
    // Saved because setWorkPath runs createSessionFolder, which clears the reason.
    const std::string problem = sessionFolderProblem;
    const std::string folder = getSessionFolderPath();
    // Does nothing without a folder path or when the folder exists on disk, so a folder that was
    // made keeps its agent.
    if (folder.empty() || Poco::File(folder).exists())
        return;
    // With the account gone, the new folder is shared with the owner of the work directory and no
    // new reason is recorded.
    agentAccount.reset();
    setWorkPath(path);
    sessionFolderProblem = problem;
}

void Builder::createSessionFolder()
{
    // Cleared first so that a call that succeeds leaves no earlier reason behind.
    sessionFolderProblem.clear();
    const std::string folder = getSessionFolderPath();
    if (folder.empty())
        return;
    // Shared with the agent's account alone, whatever this user's umask. Without
    // an agent nobody else needs it: the work directory's owner stands in.
    const long partner = agentAccount ? *agentAccount : Platform::ownerOfPath(workPath);
    // Without an agent an unknown owner stops silently, leaving no reason; with an agent (for
    // example an account of -1) it records one.
    if (partner < 0)
    {
        if (agentAccount)
            sessionFolderProblem = Texts::REASON_AGENT_ACCOUNT_UNKNOWN;
        return;
    }
    // The agent's answer names the work folder: it is taken only where the
    // agent's account (or root, or the service account) owns it, never a
    // folder another user made.
    const long workFolderOwner = Platform::ownerOfPath(workPath);
    // The work folder is accepted when owned by the agent's account, by uid 0, or by the service
    // account; without an agent no owner check is made.
    if (agentAccount && workFolderOwner != partner && workFolderOwner != 0 &&
        workFolderOwner != Utils::serviceAccountUid())
    {
        sessionFolderProblem = Poco::format(std::string(Texts::REASON_WORK_FOLDER_NOT_AGENTS), workPath,
                                            workFolderOwner, partner);
        return;
    }
    // access is read again after the call: a GroupShared value there is logged as a warning.
    Platform::SessionFolderAccess access = Platform::SessionFolderAccess::Accounts;
    const int error = Platform::createSessionFolder(folder, static_cast<unsigned>(partner), access);
    // With an agent a failure becomes the reason, which also stops the environment files; without
    // one it is only logged and the files are still written.
    if (error != 0 && agentAccount)
        sessionFolderProblem = std::strerror(error);
    else if (error != 0)
        QUARN_LOG_WARNING(Texts::SESSION_FOLDER_NOT_PRIVATE, folder, std::string(std::strerror(error)));
    else if (access == Platform::SessionFolderAccess::GroupShared)
        QUARN_LOG_WARNING(Texts::SESSION_FOLDER_GROUP_SHARED, folder);
}

void Builder::ensureBuildSessionUuid()
{
    // A new uuid is made only when the current one is empty.
    if (sessionUuid.empty())
        sessionUuid = createUuid();
}

void Builder::writeEnvironmentFiles(const BuildJobPtr& job, const VCVarsMap& variables)
{
    // Serialises workers that write the same session's files.
    Poco::Mutex::ScopedLock lock(mutex);
    // The files only record the compiles' environments: none is written for a
    // session folder that could not be made as it must be (made here, it would
    // be shared with the whole group).
    if (!sessionFolderProblem.empty())
        return;
    // The directory follows the job's own session uuid, which need not be this Builder's
    // sessionUuid.
    const std::string directory = getSubDirectoryPath(workPath, job->getSessionUuid());
    ensurePathExists(directory);
    const std::string vcvarsFile = directory + Texts::VCVARSALL_ENV_FILE_NAME;
    // A failed write is only logged; the compile goes on.
    if (!CompileStep::writeEnvironmentFileOnce(vcvarsFile, variables))
        QUARN_LOG_WARNING(Texts::ENV_FILE_NOT_WRITTEN, vcvarsFile);
    const std::string inheritedFile = directory + Texts::INHERITED_ENV_FILE_NAME;
    // The process environment is loaded only while the inherited file is still missing.
    if (!Poco::File(inheritedFile).exists())
    {
        Utils::EnvironmentVarsManager manager;
        manager.loadProcessEnvironment();
        if (!CompileStep::writeEnvironmentFileOnce(inheritedFile, manager.getEnvironmentVars().getVars()))
            QUARN_LOG_WARNING(Texts::ENV_FILE_NOT_WRITTEN, inheritedFile);
    }
}
} // namespace Quarn::Hook
