#include "hooks/quarn-cl/Builder.h"

#include "hooks/quarn-cl/CompilerOutput.h"
#include "hooks/quarn-cl/HookLog.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Config.h"
#include "utils/EnvironmentVarsManager.h"

#include <Poco/Bugcheck.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>
#include <Poco/Util/Application.h>

#include <algorithm>
#include <cstdlib>

namespace Quarn::Hook
{
using namespace Utils::Build;

namespace
{
Builder* builderInstance = nullptr;
Poco::FastMutex instanceMutex;

constexpr int POLL_MILLISECONDS = 50;
constexpr int POLLS_PER_STATUS_LINE = 22;

} // namespace

bool Builder::checkCancelling(const BuildJobItemPtr& item)
{
    const BuildStatus status = item->getBuildStatus();
    if (status != Cancelling && status != Cancelled)
        return false;
    item->setBuildStatus(Cancelled);
    auto msvsItem = std::dynamic_pointer_cast<BuildJobItemMSVS>(item);
    HOOK_INFO(Texts::CANCELLING_FOR, msvsItem ? msvsItem->getInputFile() : item->getName());
    return true;
}

Builder& Builder::instance()
{
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    if (builderInstance == nullptr)
    {
        Poco::Util::AbstractConfiguration& config = Poco::Util::Application::instance().config();
        new Builder(config, Utils::getConfigString(config, Texts::KEY_APPLICATION_DIR));
    }
    return *builderInstance;
}

Builder::Builder(const Poco::Util::AbstractConfiguration& config, const std::string& applicationDirectory)
    : sessionUuid(createUuid())
{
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
}

std::shared_ptr<BuildEnvironmentManager> Builder::getBuildEnvironmentManager()
{
    return buildEnvironmentManager;
}

BuildJobPtr Builder::createBuildJob(int buildType, const std::string& sourceFile,
                                    const std::vector<std::string>& options,
                                    const std::string& workingDirectory, const std::string& visualStudioName,
                                    const std::string& visualStudioVersion,
                                    const std::string& targetArchitecture, const std::string& vcToolsVersion,
                                    const std::string& windowsSDKVersion,
                                    const std::string& initiatingProcessPath)
{
    return std::make_shared<BuildJob>(sessionUuid, buildType, sourceFile, options, workingDirectory, workPath,
                                      visualStudioName, visualStudioVersion, targetArchitecture,
                                      vcToolsVersion, windowsSDKVersion, initiatingProcessPath);
}

std::optional<std::string> Builder::preProcess(const BuildEnvironmentPtr& environment, const BuildJobPtr& job,
                                               const BuildJobItemPtr& item)
{
    if (!item)
        return std::nullopt;
    return runCompiler(false, environment, job, item);
}

std::optional<std::string> Builder::compile(const BuildEnvironmentPtr& environment, const BuildJobPtr& job,
                                            const BuildJobItemPtr& item)
{
    return runCompiler(true, environment, job, item);
}

std::optional<std::string> Builder::runCompiler(bool compileStage, const BuildEnvironmentPtr& environment,
                                                const BuildJobPtr& job, const BuildJobItemPtr& item)
{
    const std::string stage = compileStage ? Texts::STAGE_COMPILE : Texts::STAGE_PRE_PROCESSING;
    auto msvsItem = std::dynamic_pointer_cast<BuildJobItemMSVS>(item);
    if (!msvsItem)
        return std::nullopt;
    const std::string inputFile = msvsItem->getInputFile();

    HOOK_INFO(Texts::BUILDING, stage, inputFile, msvsItem->getVisualStudioVersion(),
              msvsItem->getVCToolsVersion(), msvsItem->getWindowsSDKVersion());
    HOOK_DEBUG(Texts::BUILDING_ARGS, stage, msvsItem->getTargetArchitecture(), msvsItem->getCommandLine());

    const std::string outputDirectory = item->getOutputFileDirectory();
    if (!outputDirectory.empty())
        ensurePathExists(outputDirectory);
    if (checkCancelling(item))
        return std::nullopt;

    VCVarsMap variables;
    if (environment)
        environment->getVCVars(job->getTargetArchitecture(), job->getVCToolsVersion(),
                               job->getWindowsSDKVersion(), variables);
    writeEnvironmentFiles(job, variables);
    if (checkCancelling(item))
        return std::nullopt;

    const auto found = variables.find(Texts::ENV_CL_EXE_PATH);
    const std::string executable = found == variables.end() ? std::string() : found->second;
    const std::vector<std::string> arguments = msvsItem->getFullClExeArgs();
    if (compileStage && checkCancelling(item))
        return std::nullopt;

    item->setBuildStatus(Running);
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    std::unique_ptr<BuildProcessInfo> process;
    try
    {
        process = std::make_unique<BuildProcessInfo>(inputFile, executable, arguments,
                                                     item->getWorkingDirPath(), !compileStage, item.get());
    }
    catch (const Poco::Exception& e)
    {
        HOOK_ERROR(Texts::LAUNCH_ERROR, stage, e.displayText());
        item->setBuildResult(
            Failed, e.code(),
            Poco::format(std::string(Texts::LAUNCH_EXCEPTION_OUTPUT), stage, e.code(), e.displayText()));
        return std::nullopt;
    }

    if (compileStage && sleepAfterLaunch != -1)
        Poco::Thread::sleep(sleepAfterLaunch);

    const std::string subjectFileName = process->getSubjectFileName();
    for (unsigned pass = 1;; ++pass)
    {
        if (pass % POLLS_PER_STATUS_LINE == 0)
            HOOK_DEBUG(Texts::CHECKING_STATUS, stage, subjectFileName);
        if (process->tryWait() != -1)
            break;
        const BuildStatus status = item->getBuildStatus();
        if (status == Cancelling || status == Cancelled)
        {
            HOOK_INFO(Texts::KILLING_PROCESS, stage, inputFile);
            process->kill();
            return std::nullopt;
        }
        if (pass % POLLS_PER_STATUS_LINE == 0)
            HOOK_DEBUG(Texts::STILL_RUNNING, stage, inputFile);
        Poco::Thread::sleep(POLL_MILLISECONDS);
    }
    std::string output;
    process->readOutput(output);
    const int exitCode = process->getExitCode();
    const double seconds = static_cast<double>(process->getDuration().totalMilliseconds()) / 1000.0;
    HOOK_INFO(Texts::RETURNED_WITH, stage, exitCode, process->getStatusText(), subjectFileName, seconds);

    output = CompilerOutput::trimTrailingLineEnd(output);
    if (CompilerOutput::removeTrackerLines(output))
        HOOK_DEBUG(Texts::TRACKER_MESSAGE, stage, item->getName());
    HOOK_DEBUG(Texts::OUTPUT_FOLLOWS, stage, inputFile);

    item->setBuildExitCode(exitCode);
    item->setBuildOutput(output);
    item->setBuildDuration(seconds);
    if (!compileStage)
        item->setBuildElapsed(static_cast<double>(stopwatch.elapsed()) / 1000000.0);
    if (checkCancelling(item))
        return std::nullopt;
    if (exitCode == 0)
    {
        item->setBuildStatus(Succeeded);
    }
    else
    {
        item->setBuildStatus(Failed);
        HOOK_DEBUG(Texts::SENDING_RESULT, stage, process->getStatusText(), subjectFileName);
    }
    return output;
}

void Builder::addBuildJob(const BuildJobPtr& job)
{
    buildJobs.push_back(job);
}

void Builder::removeBuildJob(const BuildJobPtr& job)
{
    const std::string uuid = job->getUuid();
    auto found = std::find_if(buildJobs.begin(), buildJobs.end(),
                              [&uuid](const BuildJobPtr& entry) { return entry->getUuid() == uuid; });
    if (found != buildJobs.end())
        buildJobs.erase(found);
}

std::vector<BuildJobPtr> Builder::getBuildJobs() const
{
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
}

void Builder::ensureBuildSessionUuid()
{
    if (sessionUuid.empty())
        sessionUuid = createUuid();
}

void Builder::writeEnvironmentFiles(const BuildJobPtr& job, const VCVarsMap& variables)
{
    Poco::Mutex::ScopedLock lock(mutex);
    const std::string directory = getSubDirectoryPath(workPath, job->getSessionUuid());
    ensurePathExists(directory);
    const std::string vcvarsFile = directory + Texts::VCVARSALL_ENV_FILE_NAME;
    if (!Poco::File(vcvarsFile).exists())
    {
        Utils::EnvironmentVarsManager manager(variables);
        manager.saveFile(vcvarsFile);
    }
    const std::string inheritedFile = directory + Texts::INHERITED_ENV_FILE_NAME;
    if (!Poco::File(inheritedFile).exists())
    {
        Utils::EnvironmentVarsManager manager;
        manager.loadProcessEnvironment();
        manager.saveFile(inheritedFile);
    }
}
} // namespace Quarn::Hook
