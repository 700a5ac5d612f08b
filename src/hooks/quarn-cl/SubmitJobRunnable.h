#pragma once

// Carries one build job of the hook to its compiled result on a pool thread.
// A job of the agent (build type 2) waits for its pre-processing task, then for
// the agent's result on the job's own connection, and copies the object from
// the compile item's output path in the agent's work directory to its "/Fo"
// path. A local job (build type 4) is compiled through the Builder. Either runs
// again while the compiler could not open its source file for want of
// permission (at most three attempts) and echoes the report that counts to
// standard output, where MSBuild reads it. A job that does not succeed and
// whose report holds no error line gets one error line of its own, so MSBuild
// never misses a failure. When the agent is lost for good (see
// AgentClient::checkAgent), or answers but gives no job of the run a result
// within the no-progress bound, a job of the agent that has not got its result
// is compiled here instead, as a local job is. A compile through the agent that
// fails is compiled here too, from the source itself: only a real error of the
// source fails it, never the form the agents compiled, and the report shown is
// the source's own.
//
// The report of a job of the agent is the one of cl.exe alone: the pre-processing
// report (the source's name and its diagnostics) is shown together with the
// compile's, which adds only what the pre-processing did not show. A source
// pre-processed in full whose compile reports diagnostics shows instead the
// report of a syntax-only compile of the source as written (see
// reportOfSucceededCompile); one whose compile fails is compiled here. A compile
// that fails, on either road, leaves no object at its "/Fo" path.

#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJob.h"

#include <Poco/Runnable.h>
#include <Poco/Stopwatch.h>

#include <functional>
#include <memory>

#include <string>

namespace Quarn::Utils
{
class MsgStreamSocket;
}

namespace Quarn::Hook
{
class SubmitJobRunnable : public Poco::Runnable
{
public:
    SubmitJobRunnable(bool connected, const Utils::Build::BuildJobPtr& job,
                      const Utils::Build::BuildEnvironmentPtr& environment);
    ~SubmitJobRunnable() override;

    void run() override;
    bool processBuildJob();
    // Called as the last step of run(), whatever ended the job: the run's job
    // loop counts its workers and wakes with this.
    void whenFinished(std::function<void()> callback);

    // The compiler's report of a pre-processed file as the source's own
    // compile reports it: a line that names the pre-processed file (the
    // compiler names its input first) names the source file instead.
    static std::string reportOfSource(const std::string& output, const std::string& preProcessedName,
                                      const std::string& sourceName);
    // The pre-processing report followed by the compile's diagnostics that it
    // does not already hold. A diagnostic is a line that does not begin with a
    // blank together with the blank-led lines after it (source excerpts,
    // markers); the compile's first line, naming its input, is one too.
    static std::string combinedReport(const std::string& preProcessingReport,
                                      const std::string& compileReport);

private:
    // The job's files in the agent's work directory once it ended: the
    // pre-processed file and the object the agent left there (copied by now).
    void removeWorkFiles();
    enum class Attempt
    {
        Succeeded,
        Failed,             // tried again, up to the last attempt
        Unreached,          // the job's connection failed or was never made: failed unless the agent is lost
        CopyFailed,         // the result was taken; only the copy is tried again
        Stalled,            // the agent answers but gave no job of the run a result within the bound
        FailedThroughAgent, // the compile through the agent failed: the source is compiled here
        Final               // failed or cancelled for good: reported, not retried
    };
    // Why a source is compiled here: each attempt of the first two logs it.
    enum class LocalRoad
    {
        WithoutCluster,
        PrecompiledHeader,
        InsteadOfTheAgent // its reason was logged once already
    };
    // Why a job of the agent is compiled here instead.
    enum class Fallback
    {
        MachineFailed, // the agent or the job's connection failed: said once for the run
        ConfirmFailure // the compile through the agent failed: the compile here tells whose fault
    };

    // The attempts of a local compile of the item of `target`.
    bool compileLocally(const Utils::Build::BuildJobPtr& target, const Utils::Build::BuildJobItemPtr& item,
                        LocalRoad road);
    void logLocalAttempt(LocalRoad road) const;
    // The source compiled here, as a local job, after the agent or the job's
    // connection was lost, or to confirm a failure through the agent (`why`,
    // logged with the source, a warning unless confirming); the job's compile
    // item takes the outcome. `reason` is the failure of the road through the
    // cluster: the run's notice of a failure of this machine (ClusterUse) gives
    // it when the agent or connection failed, or when the compile here
    // succeeds where the one through the agent failed.
    bool compileWithoutAgent(const char* why, Fallback fallback, const std::string& reason);
    bool buildThroughAgent(const std::shared_ptr<Utils::MsgStreamSocket>& socket);
    Attempt agentAttempt(const std::shared_ptr<Utils::MsgStreamSocket>& socket, int attempt,
                         const Poco::Stopwatch& stopwatch, std::string& reason);
    // Whether the job's input was pre-processed with its macros kept.
    bool keptMacros() const;
    // The report to show for a compile through the agent that succeeded: its
    // own, unless the source was pre-processed in full and the compile reported
    // diagnostics, which then name the lines and columns of the expanded text
    // without the notes of the macros they come from: the report of a
    // syntax-only compile ("/Zs", no object) of the source here, with the
    // job's options, which holds the pre-processing's diagnostics too. The
    // compile's own when that compile did not end as the compile did.
    std::string reportOfSucceededCompile(const std::string& output);
    // True (and logged) when a later source of the run has the job's final
    // object as its own (Builder::leavesObjectToLaterSource).
    bool leavesObjectToLaterSource() const;
    // Sends the request and waits for the agent's answer, looking every
    // second whether the agent still progresses the run or the job
    // (AgentClient::makesNoProgressSince, counted from the job's last sign of
    // life: the request, then each of the agent's reports that the job's
    // compile still runs, which are taken and not answered). False when the
    // connection failed, or, with `stalled` set and the connection shut down
    // (the agent drops the job), when neither progressed for the bound.
    bool awaitResult(Utils::MsgStreamSocket& socket, const std::string& request, std::string& reply,
                     bool& stalled) const;
    // Whether the message is the agent's report that the job's compile still runs.
    bool isRunningReport(const std::string& message) const;
    // Copies the object to its "/Fo" path (temporary name, then rename) and
    // marks the compile item Succeeded, or Failed with the reason.
    Attempt copyObject(std::string& reason);
    // Logs and writes a non-empty compiler report, headed the first time by the
    // pre-processing report when that succeeded (and so was not shown yet);
    // remembers what it wrote.
    void echo(const std::string& output);
    // Removes what a failed compile left at the "/Fo" path.
    void removeStaleObject();
    // Marks the first item that is being cancelled Cancelled; true when the job
    // must stop.
    bool cancelling();
    void fail(const std::string& reason);
    // The compile item's status, as the hook records it (JobItemState's Record:
    // never over a cancellation or a success).
    void record(Utils::Build::BuildStatus status);
    // The compile item takes the ended outcome of the source's own compile.
    void recordLocalOutcome(const Utils::Build::BuildJobItemBase& local);

    bool connected;
    Utils::Build::BuildJobPtr job;
    std::string sourceFile;
    Utils::Build::BuildJobItemPtr preProcessingItem;
    Utils::Build::BuildJobItemPtr compileItem;
    Utils::Build::BuildEnvironmentPtr environment;
    std::string lastEchoed;
    bool preProcessingReportShown = false;
    std::function<void()> finished;
};
} // namespace Quarn::Hook
