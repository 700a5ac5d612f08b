#pragma once

// One run of the compiler driver cl.exe for a job item, as the hook's builder
// and the agent's local build task both run it:
//  1. a cancellation point (CompileStepEvents::stopBeforeLaunch);
//  2. the variables of the toolset's combination from the build environment
//     (empty when it lacks them), handed to CompileStepEvents::variablesReady;
//  3. a cancellation point;
//  4. the executable is the variables' QUARN_CL_EXE_FILENAME_PATH (empty when
//     absent); the arguments are the item's full argument list, a pre-processed
//     input shown under its source's name while the child runs (SourceNamedInput);
//  5. CompileStepEvents::beforeLaunch, the item set Running (JobItemState's
//     Launch: not over a cancellation, which ends the run as cancelled) and the
//     child launched with the settings' working directory, priority,
//     environment and confinement, always without the variables CL and _CL_
//     (the job's arguments hold their options already; a launch failure sets
//     the item Failed with the exception's code, unless a cancellation came
//     during the launch: then it stands and the run ends as cancelled);
//  6. the configured sleep after the launch;
//  7. the child polled until it ends; when the item becomes Cancelling or
//     Cancelled meanwhile it is killed and the item's status is left as the
//     canceller set it.
// The outcome is returned; recording the exit code, output and duration in the
// item, and echoing the output, are the caller's, since the two programs record
// them differently. Nothing escapes but what BuildJobItemMSVS's accessors or the
// events throw.

#include "platform/ProcessConfinement.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJobItemMSVS.h"
#include "utils/Build/CompileStepEvents.h"
#include "utils/Build/Toolset.h"

#include <optional>
#include <string>

namespace Quarn::Utils::Build
{
struct CompileSettings
{
    // Where the compiler runs.
    std::string workingDirectory;
    // Normal priority; otherwise below normal.
    bool normalPriority = false;
    // The child's whole environment is the toolset's variables; otherwise it
    // inherits this process's environment. A confined child gets only the
    // toolset's own variables, whatever this says: those its set-up script
    // set or changed, and the ones a compiler reads (PATH, INCLUDE, LIB, ...).
    bool childGetsVariables = false;
    // Milliseconds to sleep after a launch; -1 for none (0 still sleeps).
    int sleepAfterLaunchMillisecs = -1;
    // Milliseconds between two polls of the running child.
    int pollMillisecs = 50;
    // The compiler runs confined within these bounds (the paths given here
    // and): it reads the system's compiler files, the compiler's folder, the
    // folder of the clang-cl its variables' PATH finds and the item's input,
    // and writes in the folder of the item's output only. A
    // compiler that cannot be confined is not started (a launch failure).
    std::optional<Platform::ConfinementRules> confinement;
    // Seconds after which a compile still running is killed (it then ends
    // as a signal ended it, and its output says so). 0: no bound.
    int wallClockSeconds = 0;
    // Bytes that the files below the folder of a confined compile's output may
    // hold together; a compile whose files grow past it is killed (it then
    // ends as a signal ended it, and its output says so). Looked at with every
    // poll, so a compile may pass it by what it writes in one poll interval.
    // Only for an output folder that is the compile's own. 0: no bound.
    unsigned long long writtenBytesBound = 0;
};

enum class CompileEnd
{
    Finished,     // the child ran to its end: exit code and output are known
    Cancelled,    // stopped at a cancellation point, or the child was killed
    LaunchFailed, // the child could not be started; the item is Failed
};

struct CompileOutcome
{
    CompileEnd end = CompileEnd::Cancelled;
    int exitCode = -1;
    // The child's output (its first BuildProcessInfo::kOutputKeptBytes, then a
    // line saying how many bytes were left out) with one trailing CR LF removed.
    std::string output;
    // The child's duration, from just before the launch to the poll that saw its end.
    double seconds = 0.0;
    // "Success" for exit code 0, otherwise "Failure".
    std::string statusText;
    // The file name of the item's input file.
    std::string subjectFileName;
};

class CompileStep
{
public:
    // The pass count on which the polling loop reports (checkingStatus, stillRunning).
    static constexpr unsigned kPollsPerStatusLine = 22;
    // Compiler runs of one item while cl.exe cannot open its source for want of permission.
    static constexpr int kHookAttempts = 3;
    static constexpr int kAgentAttempts = 10;
    // Entries below a compile's own output folder beyond which its files count
    // as past any bound (writtenBytesBound).
    static constexpr unsigned long long kMaxWrittenEntries = 10000;

    // The environment may be null (no variables). The events object must
    // outlive the step.
    CompileStep(const BuildEnvironmentPtr& buildEnvironment, const Toolset& itemToolset,
                const CompileSettings& runSettings, CompileStepEvents& stepEvents);
    virtual ~CompileStep();

    virtual CompileOutcome run(BuildJobItemMSVS& item);

    // True when a compile that ended with the exit code and output failed
    // because cl.exe could not open its source for want of permission ("fatal
    // error C1083: Cannot open source file" and ": Permission denied") and
    // attempt `attempt` (counted from 1) of `maxAttempts` was not the last.
    static bool shouldRetry(int exitCode, const std::string& output, int attempt, int maxAttempts);
    // Writes the variables as an environment file (NAME=value lines) when no
    // file exists at the path; the check and the write are one step for every
    // thread of the process. False when the file is missing and could not be written.
    static bool writeEnvironmentFileOnce(const std::string& path, const VCVarsMap& variables);

private:
    CompileOutcome poll(BuildJobItemMSVS& item, BuildProcessInfo& child);
    // Whether the files of the item's output folder hold more than the bound.
    bool wroteTooMuch(const BuildJobItemMSVS& item) const;

    BuildEnvironmentPtr environment;
    Toolset toolset;
    CompileSettings settings;
    CompileStepEvents& events;
};
} // namespace Quarn::Utils::Build
