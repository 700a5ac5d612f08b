#include "hooks/quarn-cl/SubmitJobRunnable.h"

#include "hooks/quarn-cl/AgentClient.h"
#include "hooks/quarn-cl/Builder.h"
#include "hooks/quarn-cl/HookLog.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "utils/Build/BuildJobItemMSVS.h"
#include "utils/Build/CompileStep.h"
#include "utils/Build/CompilerOutput.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Stopwatch.h>

namespace Quarn::Hook
{
using namespace Utils::Build;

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
    HOOK_TRACE(Texts::SUBMIT_THREAD_STARTED, sourceFile);
    std::string failure;
    try
    {
        processBuildJob();
    }
    catch (const Poco::Exception& e)
    {
        failure = e.displayText();
        HOOK_ERROR("%s : '%s'", std::string(Texts::SUBMIT_RUN_ERROR), failure);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
        HOOK_ERROR("%s : '%s'", std::string(Texts::SUBMIT_RUN_ERROR), failure);
    }
    catch (...)
    {
        failure = Texts::UNKNOWN;
        HOOK_ERROR(Texts::SUBMIT_RUN_ERROR);
    }
    if (!failure.empty())
        fail(failure);
    // A job must never keep the run waiting: nothing of it stays Pending or Running.
    job->failPendingAndRunningBuildJobItems();
    HOOK_TRACE(Texts::SUBMIT_THREAD_FINISHING, sourceFile);
    if (job->getJobConnection())
        job->setJobConnection(nullptr);
    if (job->getJobEvent())
        job->setJobEvent(nullptr);
    HOOK_TRACE(Texts::SUBMIT_THREAD_FINISHED, sourceFile);
}

void SubmitJobRunnable::fail(const std::string& reason)
{
    for (const BuildJobItemPtr& item : {preProcessingItem, compileItem})
        if (item)
            item->setBuildResult(Failed, 1, reason);
    CompilerOutput::echo(
        CompilerOutput::errorLine(sourceFile, Poco::format(std::string(Texts::REASON_EXCEPTION), reason)));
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
    // The cluster road is not part of this hook: every job is compiled here.
    for (int attempt = 1; attempt <= CompileStep::kHookAttempts; ++attempt)
    {
        if (cancelling())
            return false;
        HOOK_TRACE(Texts::STARTING_BUILD, sourceFile);
        Poco::Stopwatch stopwatch;
        stopwatch.start();
        HOOK_WARNING(Texts::BUILD_WITHOUT_CLUSTER, sourceFile);
        const std::optional<std::string> report = Builder::instance().compile(environment, job, compileItem);
        compileItem->incrementBuildAttempts();
        compileItem->setBuildElapsed(static_cast<double>(stopwatch.elapsed()) / 1000000.0);
        if (compileItem->getBuildStatus() == Succeeded)
        {
            CompilerOutput::echo(*report);
            return true;
        }
        if (cancelling())
            return false;
        if (!report)
        {
            // The compiler could not be started: not retried.
            CompilerOutput::echo(CompilerOutput::errorLine(sourceFile, compileItem->getBuildOutput()));
            return false;
        }
        if (!CompileStep::shouldRetry(compileItem->getBuildExitCode(), *report, attempt,
                                      CompileStep::kHookAttempts))
        {
            CompilerOutput::echo(*report);
            if (CompilerOutput::isPermissionDenied(*report))
                HOOK_ERROR(Texts::ATTEMPTS_EXCEEDED, sourceFile);
            if (!CompilerOutput::hasErrorLine(*report))
                CompilerOutput::echo(CompilerOutput::errorLine(
                    sourceFile, Poco::format(std::string(Texts::REASON_COMPILE_FAILED),
                                             compileItem->getBuildExitCode())));
            return false;
        }
        HOOK_ERROR(Texts::ATTEMPT_FAILED, sourceFile);
    }
    return false;
}
} // namespace Quarn::Hook
