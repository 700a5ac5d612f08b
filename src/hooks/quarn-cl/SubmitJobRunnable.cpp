#include "hooks/quarn-cl/SubmitJobRunnable.h"

#include "hooks/quarn-cl/AgentClient.h"
#include "hooks/quarn-cl/Builder.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "utils/Build/BuildJobItemMSVS.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/CompileStep.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/Build/JobItemState.h"
#include "utils/File.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Net/Socket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>

#include <set>
#include <vector>

namespace Quarn::Hook
{
using namespace Utils::Build;
namespace Messages = Utils::Messages;

SubmitJobRunnable::SubmitJobRunnable(bool connectedValue, const BuildJobPtr& jobValue,
                                     const BuildEnvironmentPtr& environmentValue)
    : connected(connectedValue), job(jobValue), sourceFile(jobValue->getCppFile()),
      environment(environmentValue)
{
    BuildJobItemPtr pending;
    AgentClient::findBuildJobItems(*jobValue, pending, preProcessingItem, compileItem);
}

SubmitJobRunnable::~SubmitJobRunnable() = default;

void SubmitJobRunnable::run()
{
    // Told on every way out, a throw of the clean-up below included: the run
    // counts this worker until then. A copy, destroyed last: the callback may
    // let the run end, and this runnable with it.
    struct FinishedNotice
    {
        const std::function<void()> callback;
        ~FinishedNotice()
        {
            if (callback)
                callback();
        }
    } const notice{finished};
    QUARN_LOG_TRACE(Texts::SUBMIT_THREAD_STARTED, sourceFile);
    std::string failure;
    try
    {
        processBuildJob();
    }
    catch (...)
    {
        failure = QUARN_LOG_CURRENT_EXCEPTION(Utils::kQuotedExceptionTexts, Texts::SUBMIT_RUN_ERROR)
                      .value_or(Texts::UNKNOWN);
    }
    if (!failure.empty())
        fail(failure);
    // A job must never keep the run waiting: nothing of it stays Pending or Running.
    job->failPendingAndRunningBuildJobItems();
    removeStaleObject();
    removeWorkFiles();
    QUARN_LOG_TRACE(Texts::SUBMIT_THREAD_FINISHING, sourceFile);
    if (job->getJobConnection())
        job->setJobConnection(nullptr);
    if (job->getJobEvent())
        job->setJobEvent(nullptr);
    QUARN_LOG_TRACE(Texts::SUBMIT_THREAD_FINISHED, sourceFile);
}

bool SubmitJobRunnable::leavesObjectToLaterSource() const
{
    if (!Builder::instance().leavesObjectToLaterSource(*job))
        return false;
    auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(compileItem);
    QUARN_LOG_DEBUG(Texts::OBJECT_LEFT_TO_LATER_SOURCE, sourceFile,
                    compile ? compile->getFinalOutputObjectFileNamePath() : std::string());
    return true;
}

void SubmitJobRunnable::whenFinished(std::function<void()> callback)
{
    finished = std::move(callback);
}

void SubmitJobRunnable::record(BuildStatus status)
{
    JobItemState::apply(*compileItem, job.get(), JobItemChange::record(status));
}

void SubmitJobRunnable::recordLocalOutcome(const BuildJobItemBase& local)
{
    const BuildStatus status = local.getBuildStatus();
    if (status == Succeeded || status == Failed)
        JobItemState::apply(*compileItem, job.get(),
                            JobItemChange::record(status, local.getBuildExitCode(), local.getBuildOutput()));
}

void SubmitJobRunnable::fail(const std::string& reason)
{
    for (const BuildJobItemPtr& item : {preProcessingItem, compileItem})
        if (item)
            JobItemState::apply(*item, job.get(), JobItemChange::record(Failed, 1, reason));
    CompilerOutput::echo(
        CompilerOutput::errorLine(sourceFile, Poco::format(std::string(Texts::REASON_EXCEPTION), reason)));
}

void SubmitJobRunnable::removeWorkFiles()
{
    // A local compile's job names the source itself as its input.
    auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(compileItem);
    if (job->getBuildType() == BuildJob::COMPILE_SOURCE || !preProcessingItem || !compile)
        return;
    Utils::deleteFile(compile->getInputFileNamePath(), 1, 0);
    if (compile->getOutputFileNamePath() != compile->getFinalOutputObjectFileNamePath())
        Utils::deleteFile(compile->getOutputFileNamePath(), 1, 0);
}

bool SubmitJobRunnable::cancelling()
{
    for (const BuildJobItemPtr& item : {preProcessingItem, compileItem})
        if (item && Builder::checkCancelling(item))
            return true;
    return false;
}

bool SubmitJobRunnable::processBuildJob()
{
    if (!preProcessingItem && !compileItem)
        return false;
    if (cancelling())
        return false;
    if (job->getBuildType() == BuildJob::COMPILE_SOURCE)
        return compileLocally(job, compileItem,
                              usesPrecompiledHeader(job->getClExeArgs()) ? LocalRoad::PrecompiledHeader
                                                                         : LocalRoad::WithoutCluster);
    if (connected)
    {
        // Set by the job's pre-processing task on every way out.
        if (std::shared_ptr<Poco::Event> event = job->getJobEvent())
            event->wait();
    }
    return buildThroughAgent(job->getJobConnection());
}

void SubmitJobRunnable::logLocalAttempt(LocalRoad road) const
{
    if (road == LocalRoad::PrecompiledHeader)
        QUARN_LOG_INFO(Texts::BUILD_WITH_PRECOMPILED_HEADER, sourceFile);
    else if (road == LocalRoad::WithoutCluster && !Builder::instance().getSessionFolderProblem().empty())
        QUARN_LOG_DEBUG(Texts::BUILD_WITHOUT_SESSION, sourceFile); // said once for the run
    else if (road == LocalRoad::WithoutCluster)
        QUARN_LOG_WARNING(Texts::BUILD_WITHOUT_CLUSTER, sourceFile);
}

bool SubmitJobRunnable::compileLocally(const BuildJobPtr& target, const BuildJobItemPtr& item, LocalRoad road)
{
    auto sourceCompile = std::dynamic_pointer_cast<BuildJobItemMSVS>(item);
    if (sourceCompile && leavesObjectToLaterSource())
        Builder::keepObjectInSession(*sourceCompile);
    for (int attempt = 1; attempt <= CompileStep::kHookAttempts; ++attempt)
    {
        if (cancelling())
            return false;
        // A failed attempt is tried again from the start.
        if (attempt > 1)
            JobItemState::apply(*item, target.get(), JobItemChange::record(Pending));
        QUARN_LOG_TRACE(Texts::STARTING_BUILD, sourceFile);
        Poco::Stopwatch stopwatch;
        stopwatch.start();
        logLocalAttempt(road);
        const std::optional<std::string> report = Builder::instance().compile(environment, target, item);
        item->incrementBuildAttempts();
        item->setBuildElapsed(static_cast<double>(stopwatch.elapsed()) / 1000000.0);
        if (item->getBuildStatus() == Succeeded)
        {
            CompilerOutput::echo(*report);
            return true;
        }
        if (cancelling())
            return false;
        if (!report)
        {
            // The compiler could not be started: not retried.
            CompilerOutput::echo(CompilerOutput::errorLine(sourceFile, item->getBuildOutput()));
            return false;
        }
        if (!CompileStep::shouldRetry(item->getBuildExitCode(), *report, attempt, CompileStep::kHookAttempts))
        {
            CompilerOutput::echo(*report);
            if (CompilerOutput::isPermissionDenied(*report))
                QUARN_LOG_ERROR(Texts::ATTEMPTS_EXCEEDED, sourceFile);
            if (!CompilerOutput::hasErrorLine(*report))
                CompilerOutput::echo(CompilerOutput::errorLine(
                    sourceFile,
                    Poco::format(std::string(Texts::REASON_COMPILE_FAILED), item->getBuildExitCode())));
            return false;
        }
        QUARN_LOG_ERROR(Texts::ATTEMPT_FAILED, sourceFile);
    }
    return false;
}

bool SubmitJobRunnable::compileWithoutAgent(const char* why, Fallback fallback, const std::string& reason)
{
    ClusterUse& use = AgentClient::instance().getClusterUse();
    if (fallback == Fallback::ConfirmFailure)
    {
        QUARN_LOG_INFO(why, sourceFile);
    }
    else
    {
        QUARN_LOG_WARNING(why, sourceFile);
        use.machineFailed(sourceFile, reason);
    }
    const BuildJobPtr local = Builder::instance().createBuildJob(
        BuildJob::COMPILE_SOURCE, sourceFile, job->getClExeArgs(), job->getWorkingDirPath(),
        job->getToolset(), job->getInitiatingProcessFileExePath());
    AgentClient::instance().adoptBuildJob(local);
    // The job's compile item stays Pending or Running until the outcome is
    // known, so that a cancellation marks it and the checks here see that.
    const BuildJobItemPtr item = local->getBuildJobItems().front();
    const bool built = compileLocally(local, item, LocalRoad::InsteadOfTheAgent);
    compileItem->setBuildAttempts(item->getBuildAttempts());
    compileItem->setBuildDuration(item->getBuildDuration());
    compileItem->setBuildElapsed(item->getBuildElapsed());
    compileItem->setCacheHit(false);
    recordLocalOutcome(*item);
    use.builtHereAfterFailure();
    // A failure through the agent that the source's own compile does not
    // reproduce is one of the machine, not of the source.
    if (built && fallback == Fallback::ConfirmFailure)
        use.machineFailed(sourceFile, reason);
    return built;
}

bool SubmitJobRunnable::buildThroughAgent(const std::shared_ptr<Utils::MsgStreamSocket>& socket)
{
    std::string reason;
    bool resultTaken = false;
    AgentClient& client = AgentClient::instance();
    for (int attempt = 1; attempt <= CompileStep::kHookAttempts; ++attempt)
    {
        if (cancelling())
            return false;
        if (!resultTaken && client.isAgentLost())
            return compileWithoutAgent(Texts::BUILD_WITHOUT_LOST_AGENT, Fallback::MachineFailed,
                                       Texts::REASON_AGENT_LOST);
        QUARN_LOG_TRACE(Texts::STARTING_BUILD, sourceFile);
        Poco::Stopwatch stopwatch;
        stopwatch.start();
        // A result already taken whose object could not be copied: only the copy is tried again.
        const Attempt outcome =
            resultTaken ? copyObject(reason) : agentAttempt(socket, attempt, stopwatch, reason);
        if (outcome == Attempt::Succeeded)
        {
            client.getClusterUse().builtThroughCluster(compileItem->getCacheHit());
            return true;
        }
        // Only the source itself, compiled here, says whether it fails.
        if (outcome == Attempt::FailedThroughAgent)
            return cancelling() ? false
                                : compileWithoutAgent(Texts::BUILD_TO_CONFIRM_FAILURE,
                                                      Fallback::ConfirmFailure, reason);
        if (outcome == Attempt::Final || cancelling())
            return false;
        // A lost agent, or a lost connection of the job, costs the job its
        // speed, never its build: the connection cannot carry another attempt.
        if (outcome == Attempt::Stalled)
            return cancelling() ? false
                                : compileWithoutAgent(Texts::BUILD_WITHOUT_PROGRESS, Fallback::MachineFailed,
                                                      Texts::REASON_NO_PROGRESS);
        if (outcome == Attempt::Unreached)
        {
            const bool agentAnswers = client.checkAgent();
            const char* why =
                agentAnswers ? Texts::BUILD_WITHOUT_JOB_CONNECTION : Texts::BUILD_WITHOUT_LOST_AGENT;
            return cancelling() ? false
                                : compileWithoutAgent(why, Fallback::MachineFailed,
                                                      agentAnswers ? reason : Texts::REASON_AGENT_LOST);
        }
        resultTaken = outcome == Attempt::CopyFailed;
        if (attempt == CompileStep::kHookAttempts)
            break;
        QUARN_LOG_ERROR(Texts::ATTEMPT_FAILED, sourceFile);
    }
    QUARN_LOG_ERROR(Texts::ATTEMPTS_EXCEEDED, sourceFile);
    // The pre-processing's report, when no compile report came to carry it.
    if (!preProcessingReportShown)
        echo(std::string());
    // MSBuild must see the failure: an error line unless one was echoed already.
    const std::string echoed = preProcessingItem ? preProcessingItem->getBuildOutput() : std::string();
    if (!CompilerOutput::hasErrorLine(echoed) && !CompilerOutput::hasErrorLine(lastEchoed))
        CompilerOutput::echo(
            CompilerOutput::errorLine(sourceFile, Poco::format(std::string(Texts::REASON_GIVEN_UP), reason)));
    return false;
}

SubmitJobRunnable::Attempt
SubmitJobRunnable::agentAttempt(const std::shared_ptr<Utils::MsgStreamSocket>& socket, int attempt,
                                const Poco::Stopwatch& stopwatch, std::string& reason)
{
    const BuildStatus preProcessed = preProcessingItem ? preProcessingItem->getBuildStatus() : Failed;
    if (preProcessed == Failed)
    {
        reason = Texts::REASON_PRE_PROCESSING_FAILED;
        return Attempt::Failed;
    }
    if (!socket)
    {
        // A job the agent refused carries the agent's reason (submitBuildJob).
        const std::string refused = compileItem->getBuildOutput();
        reason = refused.empty() ? std::string(Texts::REASON_NO_AGENT_CONNECTION) : refused;
        return Attempt::Unreached;
    }
    if (preProcessed != Succeeded)
    {
        reason = Texts::REASON_PRE_PROCESSING_NOT_RUN;
        return Attempt::Unreached;
    }
    record(Running);
    QUARN_LOG_DEBUG(Texts::WAITING_ON_RESULT, sourceFile);
    const Messages::MsgBuildJobWaitForResult request(job->getUuid(), compileItem->getUuid());
    std::string reply;
    bool stalled = false;
    const bool answered = awaitResult(*socket, request.toString(), reply, stalled);
    if (cancelling())
        return Attempt::Final;
    if (!answered)
    {
        reason = Texts::REASON_CONNECTION_FAILED;
        return stalled ? Attempt::Stalled : Attempt::Unreached;
    }
    AgentClient::instance().noteProgress();
    std::unique_ptr<Messages::MsgBuildJobResult> result =
        Messages::MsgCreator::createAs<Messages::MsgBuildJobResult>(reply);
    if (!result)
    {
        reason = Texts::REASON_NO_RESULT;
        return Attempt::Failed;
    }
    const double elapsed = static_cast<double>(stopwatch.elapsed()) / 1000000.0;
    QUARN_LOG_DEBUG(Texts::RESULT_RECEIVED, result->getSourceFileName(),
                    static_cast<int>(result->getExitStatus()), result->getCacheHit(),
                    result->getAgentIdentifier().getHostname(), result->getDuration(), elapsed);
    // An agent that stops gives its jobs back: they are compiled here, as for a lost agent.
    if (result->getAgentStopping())
    {
        QUARN_LOG_WARNING(Texts::AGENT_STOPPING, sourceFile);
        AgentClient::instance().loseAgent();
        reason = Texts::REASON_NO_RESULT;
        return Attempt::Unreached;
    }
    compileItem->incrementBuildAttempts();
    compileItem->setBuildDuration(result->getDuration());
    compileItem->setBuildElapsed(elapsed);
    compileItem->setBuildOutput(result->getOutput());
    compileItem->setBuildExitCode(result->getExitStatus());
    compileItem->setCacheHit(result->getCacheHit());
    job->setAssignedAgent(result->getAgentIdentifier());
    // The report names the source, as its local compile would.
    const std::string output = reportOfSource(
        compileItem->getBuildOutput(),
        Poco::Path(std::static_pointer_cast<BuildJobItemMSVSCPP>(compileItem)->getInputFile()).getFileName(),
        Poco::Path(sourceFile).getFileName());
    if (result->getExitStatus() == 0)
    {
        const Attempt copied = copyObject(reason);
        echo(reportOfSucceededCompile(output));
        return copied;
    }
    record(Failed);
    if (CompilerOutput::isPermissionDenied(output) && attempt < CompileStep::kHookAttempts)
    {
        if (cancelling())
            return Attempt::Final;
        record(Pending);
        compileItem->setBuildDuration(0);
        compileItem->setBuildElapsed(0);
        compileItem->setBuildOutput("");
        compileItem->setBuildExitCode(0);
        // A job the agent did not take again has no result to wait for.
        if (!AgentClient::instance().submitBuildJob(*socket, job))
        {
            reason = Texts::REASON_CONNECTION_FAILED;
            return Attempt::Unreached;
        }
        reason = output;
        return Attempt::Failed;
    }
    if (CompilerOutput::isPermissionDenied(output))
    {
        echo(output);
        reason = output;
        return Attempt::Failed;
    }
    // A failure of a text with its macros kept that the job's own agent
    // confirmed after another agent's is the source's own error: its report is
    // the source's own compile's, and no compile here repeats it. (A text
    // pre-processed in full may fail where the source builds.)
    if (result->getFailureConfirmed() && keptMacros())
    {
        echo(output);
        // MSBuild must see the failure.
        if (!CompilerOutput::hasErrorLine(lastEchoed))
            CompilerOutput::echo(
                CompilerOutput::errorLine(sourceFile, Poco::format(std::string(Texts::REASON_COMPILE_FAILED),
                                                                   result->getExitStatus())));
        return Attempt::Final;
    }
    // The report of the source's own compile is the one shown.
    QUARN_LOG_DEBUG("%s", output);
    reason = ClusterUse::reasonOf(output, sourceFile, result->getExitStatus());
    return Attempt::FailedThroughAgent;
}

bool SubmitJobRunnable::keptMacros() const
{
    const auto preProcessing = std::dynamic_pointer_cast<BuildJobItemMSVSCPPpreProc>(preProcessingItem);
    return preProcessing && preProcessing->getKeepMacros();
}

namespace
{
// Whether the compiler's report holds more than its first line, which names its input.
bool holdsDiagnostics(const std::string& report)
{
    const size_t firstEnd = report.find('\n');
    return firstEnd != std::string::npos && report.find_first_not_of("\r\n", firstEnd) != std::string::npos;
}
} // namespace

std::string SubmitJobRunnable::reportOfSucceededCompile(const std::string& output)
{
    if (keptMacros() || !holdsDiagnostics(output) || cancelling())
        return output;
    QUARN_LOG_INFO(Texts::REPORT_OF_SOURCE_AS_WRITTEN, sourceFile);
    std::vector<std::string> arguments = job->getClExeArgs();
    arguments.push_back(Texts::ARG_SYNTAX_ONLY);
    const BuildJobPtr check = Builder::instance().createBuildJob(
        BuildJob::COMPILE_SOURCE, sourceFile, arguments, job->getWorkingDirPath(), job->getToolset(),
        job->getInitiatingProcessFileExePath());
    AgentClient::instance().adoptBuildJob(check);
    const BuildJobItemPtr item = check->getBuildJobItems().front();
    const std::optional<std::string> report = Builder::instance().compile(environment, check, item);
    if (!report || item->getBuildStatus() != Succeeded)
    {
        if (!cancelling())
            QUARN_LOG_WARNING(Texts::REPORT_OF_SOURCE_NOT_MADE, sourceFile, item->getBuildExitCode());
        return output;
    }
    // The source's own report holds what its pre-processing reported.
    preProcessingReportShown = true;
    return *report;
}

bool SubmitJobRunnable::awaitResult(Utils::MsgStreamSocket& socket, const std::string& request,
                                    std::string& reply, bool& stalled) const
{
    // The job's last sign of life: a compile however long is waited for while it runs.
    Poco::Timestamp lastSign;
    const AgentClient& client = AgentClient::instance();
    try
    {
        if (!socket.sendMessage(request))
            return false;
        Poco::Net::StreamSocket& connection = *socket.getSocket();
        for (;;)
        {
            // A lost agent or a cancellation closes the connection, which ends the poll at once.
            // A message read with the last one is already here.
            while (!socket.holdsUnreadBytes() &&
                   !connection.poll(Poco::Timespan(1, 0),
                                    Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
            {
                if (client.makesNoProgressSince(lastSign))
                {
                    stalled = true;
                    connection.shutdown();
                    return false;
                }
            }
            if (!socket.receiveMessage(reply))
                return false;
            if (!isRunningReport(reply))
                return true;
            lastSign.update();
        }
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool SubmitJobRunnable::isRunningReport(const std::string& message) const
{
    // Any message kind is expected here: the result ends the reports, and is no error.
    const std::unique_ptr<Messages::MsgBase> received = Messages::MsgCreator::create(message);
    const auto* report = dynamic_cast<const Messages::MsgBuildJobProgress*>(received.get());
    return report != nullptr && report->getBuildJobUuid() == job->getUuid() &&
           report->getBuildJobItemUuid() == compileItem->getUuid() && report->getBuildStatus() == Running;
}

SubmitJobRunnable::Attempt SubmitJobRunnable::copyObject(std::string& reason)
{
    auto compile = std::static_pointer_cast<BuildJobItemMSVSCPP>(compileItem);
    const std::string from = compile->getOutputFileNamePath();
    const std::string to = compile->getFinalOutputObjectFileNamePath();
    if (leavesObjectToLaterSource())
    {
        record(Succeeded);
        return Attempt::Succeeded;
    }
    // As a local compile does, the "/Fo" directory is made when missing.
    const std::string directory = Poco::Path(to).parent().toString();
    try
    {
        if (!directory.empty())
            ensurePathExists(directory);
    }
    catch (const Poco::Exception&)
    {
        // The copy below fails and reports it.
    }
    // The work directory is shared: a link planted at the object's name is never followed.
    std::string why;
    if (Utils::copyRegularFileWithoutLinks(from, to, why))
    {
        record(Succeeded);
        return Attempt::Succeeded;
    }
    record(Failed);
    reason = Poco::format(std::string(Texts::REASON_COPY_FAILED), from, to, why);
    return Attempt::CopyFailed;
}

std::string SubmitJobRunnable::reportOfSource(const std::string& output, const std::string& preProcessedName,
                                              const std::string& sourceName)
{
    if (preProcessedName.empty() || preProcessedName == sourceName)
        return output;
    std::string report;
    size_t start = 0;
    while (start <= output.size())
    {
        size_t end = output.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = output.size();
        const size_t length = end > start && output[end - 1] == '\r' ? end - 1 - start : end - start;
        if (output.compare(start, length, preProcessedName) == 0)
            report += sourceName + output.substr(start + length, end - start - length);
        else
            report += output.substr(start, end - start);
        if (last)
            break;
        report += '\n';
        start = end + 1;
    }
    return report;
}

void SubmitJobRunnable::echo(const std::string& output)
{
    std::string report = output;
    if (!preProcessingReportShown && preProcessingItem && preProcessingItem->getBuildStatus() == Succeeded)
        report = combinedReport(preProcessingItem->getBuildOutput(), output);
    preProcessingReportShown = true;
    lastEchoed = report;
    if (report.empty())
        return;
    QUARN_LOG_INFO("%s", report);
    CompilerOutput::echo(report);
}

namespace
{
// The report's diagnostics: each a line that does not begin with a blank, with
// the blank-led lines after it, line ends (CR LF or LF) kept.
std::vector<std::string> diagnosticsOf(const std::string& report)
{
    std::vector<std::string> diagnostics;
    size_t start = 0;
    while (start < report.size())
    {
        size_t end = report.find('\n', start);
        end = end == std::string::npos ? report.size() : end + 1;
        const char first = report[start];
        if (diagnostics.empty() || (first != ' ' && first != '\t'))
            diagnostics.emplace_back();
        diagnostics.back() += report.substr(start, end - start);
        start = end;
    }
    return diagnostics;
}

// The diagnostic without its line end, so that the last one of a report
// matches the same one elsewhere.
std::string withoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}
} // namespace

std::string SubmitJobRunnable::combinedReport(const std::string& preProcessingReport,
                                              const std::string& compileReport)
{
    std::set<std::string> shown;
    for (const std::string& diagnostic : diagnosticsOf(preProcessingReport))
        shown.insert(withoutLineEnd(diagnostic));
    std::string report = preProcessingReport;
    for (const std::string& diagnostic : diagnosticsOf(compileReport))
    {
        if (shown.count(withoutLineEnd(diagnostic)) != 0)
            continue;
        if (!report.empty() && report.back() != '\n')
            report += "\r\n";
        report += diagnostic;
    }
    return report;
}

void SubmitJobRunnable::removeStaleObject()
{
    auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(compileItem);
    if (!compile || compile->getBuildStatus() != Failed || leavesObjectToLaterSource())
        return;
    const std::string object = compile->getFinalOutputObjectFileNamePath();
    if (object.empty())
        return;
    try
    {
        Poco::File file(object);
        if (!file.exists())
            return;
        file.remove();
        QUARN_LOG_DEBUG(Texts::STALE_OBJECT_REMOVED, object);
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_WARNING(Texts::STALE_OBJECT_NOT_REMOVED, object, e.displayText());
    }
}
} // namespace Quarn::Hook
