#include "utils/Build/CompileStep.h"

#include "platform/ClangClLocator.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/CompileStepTexts.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/Build/JobItemState.h"
#include "utils/Build/SourceNamedInput.h"
#include "utils/Build/WrittenFiles.h"
#include "utils/EnvironmentVarsManager.h"
#include "utils/RankedMutex.h"

#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <algorithm>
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
                                         const std::string& executable, const std::string& searchPath)
{
    for (const std::string& path : Platform::ProcessConfinement::systemReadable())
        rules.readable.push_back(path);
    rules.readable.push_back(folderOf(executable));
    // A compiler reached through a link runs from where the link leads.
    char resolved[PATH_MAX];
    if (::realpath(executable.c_str(), resolved) != nullptr)
        rules.readable.push_back(folderOf(resolved));
    // The clang-cl that the toolset's cl.exe runs, wherever its search path finds it.
    const std::string clangCl = Platform::ClangClLocator().find(searchPath);
    if (!clangCl.empty())
    {
        rules.readable.push_back(folderOf(clangCl));
        if (::realpath(clangCl.c_str(), resolved) != nullptr)
            rules.readable.push_back(folderOf(resolved));
    }
    rules.readable.push_back(item.getInputFileNamePath());
    rules.writable.push_back(folderOf(item.getOutputFileNamePath()));
    return rules;
}

std::string valueOf(const VCVarsMap& variables, const std::string& name)
{
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
}

// The names of the toolset's variables that a compiler reads, kept for a
// confined compile whatever their value.
const char* const kToolsetVariables[] = {"PATH",
                                         "Path",
                                         "INCLUDE",
                                         "LIB",
                                         "LIBPATH",
                                         "VCToolsInstallDir",
                                         "VCToolsVersion",
                                         "VSCMD_ARG_HOST_ARCH",
                                         "VSCMD_ARG_TGT_ARCH",
                                         "WindowsSDKVersion",
                                         "VisualStudioVersion",
                                         Texts::CL_EXE_FILENAME_PATH};

// The toolset's own variables: the ones above, and every one its set-up script
// set or changed. What the script passed on unchanged from this process (its
// home, its user, its other settings) is not the toolset's.
BuildProcessInfo::Environment toolsetVariablesOnly(const VCVarsMap& variables)
{
    EnvironmentVarsManager process;
    process.loadProcessEnvironment();
    const auto& own = process.getEnvironmentVars().getVars();
    BuildProcessInfo::Environment kept;
    for (const auto& [name, value] : variables)
    {
        const auto found = own.find(name);
        if (found == own.end() || found->second != value)
            kept[name] = value;
    }
    for (const char* name : kToolsetVariables)
        if (const auto found = variables.find(name); found != variables.end())
            kept[name] = found->second;
    return kept;
}

// The child's environment: the variables (only the toolset's own for a
// confined child), or this process's environment, without the compiler
// driver's option variables, whose options the job's arguments hold.
BuildProcessInfo::Environment childEnvironment(bool childGetsVariables, bool confined,
                                               const VCVarsMap& variables)
{
    BuildProcessInfo::Environment environment;
    if (confined)
        environment = toolsetVariablesOnly(variables);
    else if (childGetsVariables)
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

// The arguments with the input named as the build wrote it, where the compile
// runs in the folder that name is relative to (the hook's own compiles of a
// source): error lines and debug information then name the source as a
// compile of the build's own does. Anywhere else the resolved path stays.
std::vector<std::string> namedAsWritten(std::vector<std::string> arguments, const BuildJobItemMSVS& item,
                                        const std::string& directory)
{
    const std::string resolved = item.getInputFileNamePath();
    const std::string written = item.getInputFile();
    if (!arguments.empty() && arguments.back() == resolved && resolvePath(directory, written) == resolved)
        arguments.back() = inputAsWritten(directory, written);
    return arguments;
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
    // Lives until the child has ended: the compiler reads the input through it.
    const SourceNamedInput input(item);
    const std::vector<std::string> arguments =
        namedAsWritten(input.arguments(), item, settings.workingDirectory);
    events.beforeLaunch(item);
    // A cancellation that came after the last check must not be overwritten:
    // the compiler would run to its end unseen.
    if (!JobItemState::apply(item, nullptr, JobItemEvent::Launch))
        return outcome;
    std::unique_ptr<BuildProcessInfo> child;
    try
    {
        std::optional<Platform::ConfinementRules> confinement;
        if (settings.confinement)
            confinement = confinementOf(*settings.confinement, item, executable, valueOf(variables, "PATH"));
        child = std::make_unique<BuildProcessInfo>(
            item.getInputFile(), executable, arguments, settings.workingDirectory,
            childEnvironment(settings.childGetsVariables, confinement.has_value(), variables),
            settings.normalPriority, &item, confinement);
    }
    catch (const Poco::Exception& e)
    {
        // A cancellation that came during the launch stands.
        if (!JobItemState::apply(
                item, nullptr,
                JobItemChange::withResult(JobItemEvent::Fail, e.code(), events.launchFailed(e))))
            return outcome;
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
    Poco::Stopwatch running;
    running.start();
    bool stoppedAtTimeBound = false;
    bool stoppedAtWrittenBound = false;
    for (unsigned pass = 1;; ++pass)
    {
        const bool report = pass % kPollsPerStatusLine == 0;
        if (report)
            events.checkingStatus(child);
        if (child.tryWait() != -1)
            break;
        if (settings.wallClockSeconds > 0 && !stoppedAtTimeBound &&
            running.elapsedSeconds() >= settings.wallClockSeconds)
        {
            child.kill();
            stoppedAtTimeBound = true;
        }
        if (!stoppedAtWrittenBound && wroteTooMuch(item))
        {
            child.kill();
            stoppedAtWrittenBound = true;
        }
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
    if (const unsigned long long leftOut = child.getOutputLeftOut())
        outcome.output += "\r\n" + Poco::format(std::string(Texts::OUTPUT_LEFT_OUT), std::to_string(leftOut));
    if (stoppedAtTimeBound)
        outcome.output +=
            "\r\n" + Poco::format(std::string(Texts::STOPPED_AT_TIME_BOUND), settings.wallClockSeconds);
    if (stoppedAtWrittenBound)
        outcome.output += "\r\n" + Poco::format(std::string(Texts::STOPPED_AT_WRITTEN_BOUND),
                                                std::to_string(settings.writtenBytesBound >> 20));
    outcome.seconds = static_cast<double>(child.getDuration().totalMilliseconds()) / 1000.0;
    outcome.statusText = child.getStatusText();
    return outcome;
}

bool CompileStep::wroteTooMuch(const BuildJobItemMSVS& item) const
{
    if (settings.writtenBytesBound == 0 || !settings.confinement)
        return false;
    // As many entries as bytes at most: a compile's own files are a few.
    const unsigned long maxEntries = static_cast<unsigned long>(
        std::min<unsigned long long>(settings.writtenBytesBound, kMaxWrittenEntries));
    return WrittenFiles::bytesBelow(folderOf(item.getOutputFileNamePath()), maxEntries) >
           settings.writtenBytesBound;
}

bool CompileStep::shouldRetry(int exitCode, const std::string& output, int attempt, int maxAttempts)
{
    return exitCode != 0 && attempt < maxAttempts && CompilerOutput::isPermissionDenied(output);
}

bool CompileStep::writeEnvironmentFileOnce(const std::string& path, const VCVarsMap& variables)
{
    static RankedMutex mutex{LockOrder::LibraryLeaf};
    RankedMutex::ScopedLock lock(mutex);
    if (Poco::File(path).exists())
        return true;
    EnvironmentVarsManager manager(variables);
    return manager.saveFile(path);
}
} // namespace Quarn::Utils::Build
