#include "utils/Build/CompileStep.h"

#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/EnvironmentVarsManager.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace Quarn::Utils::Build
{
namespace
{
bool isCancelling(const BuildJobItemMSVS& item)
{
    const BuildStatus status = item.getBuildStatus();
    return status == Cancelling || status == Cancelled;
}

// The folder of a path ("" for one without).
std::string folderOf(const std::string& path)
{
    return Poco::Path(path).parent().toString();
}

// What a confined compile of the item may reach besides the given bounds.
Platform::ConfinementRules confinementOf(Platform::ConfinementRules rules, const BuildJobItemMSVS& item,
                                         const std::string& executable)
{
    for (const std::string& path : Platform::ProcessConfinement::systemReadable())
        rules.readable.push_back(path);
    rules.readable.push_back(folderOf(executable));
    // A compiler reached through a link runs from where the link leads.
    char resolved[PATH_MAX];
    if (::realpath(executable.c_str(), resolved) != nullptr)
        rules.readable.push_back(folderOf(resolved));
    rules.readable.push_back(item.getInputFileNamePath());
    rules.writable.push_back(folderOf(item.getOutputFileNamePath()));
    return rules;
}

std::string valueOf(const VCVarsMap& variables, const std::string& name)
{
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
}

// The child's environment: the variables, or this process's environment, without
// the compiler driver's option variables, whose options the job's arguments hold.
BuildProcessInfo::Environment childEnvironment(bool childGetsVariables, const VCVarsMap& variables)
{
    BuildProcessInfo::Environment environment;
    if (childGetsVariables)
        environment = variables;
    else
    {
        EnvironmentVarsManager process;
        process.loadProcessEnvironment();
        environment = process.getEnvironmentVars().getVars();
    }
    environment.erase(Texts::ENV_CL_OPTIONS_BEFORE);
    environment.erase(Texts::ENV_CL_OPTIONS_AFTER);
    return environment;
}
} // namespace

CompileStep::CompileStep(const BuildEnvironmentPtr& buildEnvironment, const Toolset& itemToolset,
                         const CompileSettings& runSettings, CompileStepEvents& stepEvents)
    : environment(buildEnvironment), toolset(itemToolset), settings(runSettings), events(stepEvents)
{
}

CompileStep::~CompileStep() = default;

CompileOutcome CompileStep::run(BuildJobItemMSVS& item)
{
    CompileOutcome outcome;
    outcome.subjectFileName = Poco::Path(item.getInputFile()).getFileName();
    if (events.stopBeforeLaunch(item))
        return outcome;

    VCVarsMap variables;
    if (environment)
        environment->getVCVars(toolset.targetArchitecture, toolset.vcToolsVersion, toolset.windowsSDKVersion,
                               variables);
    events.variablesReady(variables);
    if (events.stopBeforeLaunch(item))
        return outcome;

    const std::string executable = valueOf(variables, Texts::CL_EXE_FILENAME_PATH);
    const std::vector<std::string> arguments = item.getFullClExeArgs();
    events.beforeLaunch(item);
    // A cancellation that came after the last check must not be overwritten:
    // the compiler would run to its end unseen.
    if (!item.setRunningUnlessCancelled())
        return outcome;
    std::unique_ptr<BuildProcessInfo> child;
    try
    {
        std::optional<Platform::ConfinementRules> confinement;
        if (settings.confinement)
            confinement = confinementOf(*settings.confinement, item, executable);
        child = std::make_unique<BuildProcessInfo>(item.getInputFile(), executable, arguments,
                                                   settings.workingDirectory,
                                                   childEnvironment(settings.childGetsVariables, variables),
                                                   settings.normalPriority, &item, confinement);
    }
    catch (const Poco::Exception& e)
    {
        item.setBuildResult(Failed, e.code(), events.launchFailed(e));
        outcome.end = CompileEnd::LaunchFailed;
        outcome.exitCode = e.code();
        outcome.statusText = "Failure";
        return outcome;
    }
    if (settings.sleepAfterLaunchMillisecs != -1)
        Poco::Thread::sleep(settings.sleepAfterLaunchMillisecs);
    return poll(item, *child);
}

CompileOutcome CompileStep::poll(BuildJobItemMSVS& item, BuildProcessInfo& child)
{
    CompileOutcome outcome;
    outcome.subjectFileName = child.getSubjectFileName();
    for (unsigned pass = 1;; ++pass)
    {
        const bool report = pass % kPollsPerStatusLine == 0;
        if (report)
            events.checkingStatus(child);
        if (child.tryWait() != -1)
            break;
        if (isCancelling(item))
        {
            events.killing(child);
            child.kill();
            return outcome;
        }
        if (report)
            events.stillRunning(child);
        // A pass lasts the poll interval at most: it ends with the child.
        child.waitFor(settings.pollMillisecs);
    }
    std::string output;
    child.readOutput(output);
    events.returned(child);
    outcome.end = CompileEnd::Finished;
    outcome.exitCode = child.getExitCode();
    outcome.output = CompilerOutput::trimTrailingLineEnd(output);
    outcome.seconds = static_cast<double>(child.getDuration().totalMilliseconds()) / 1000.0;
    outcome.statusText = child.getStatusText();
    return outcome;
}

bool CompileStep::shouldRetry(int exitCode, const std::string& output, int attempt, int maxAttempts)
{
    return exitCode != 0 && attempt < maxAttempts && CompilerOutput::isPermissionDenied(output);
}

bool CompileStep::writeEnvironmentFileOnce(const std::string& path, const VCVarsMap& variables)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (Poco::File(path).exists())
        return true;
    EnvironmentVarsManager manager(variables);
    return manager.saveFile(path);
}
} // namespace Quarn::Utils::Build
