#include "hooks/quarn-cl/BuildPreProcTask.h"

#include "hooks/quarn-cl/AgentClient.h"
#include "hooks/quarn-cl/Builder.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "hooks/quarn-cl/KeptMacrosCheck.h"
#include "hooks/quarn-cl/ReasonHeaders.h"
#include "platform/SessionFolder.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/Build/JobItemState.h"
#include "utils/CacheConstants.h"
#include "utils/CacheKeyHash.h"
#include "utils/File.h"
#include "utils/Logging.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Format.h>
#include <Poco/Net/StreamSocket.h>

namespace Quarn::Hook
{
using namespace Utils::Build;

BuildPreProcTask::BuildPreProcTask(bool connectedValue, const std::string& agentAddressValue,
                                   unsigned agentPortValue, const BuildEnvironmentPtr& environmentValue,
                                   const BuildJobPtr& jobValue)
    : Poco::Task(Texts::PRE_PROC_TASK_PREFIX + jobValue->getUuid()), connected(connectedValue),
      agentAddress(agentAddressValue), agentPort(agentPortValue), environment(environmentValue), job(jobValue)
{
    BuildJobItemPtr pending;
    BuildJobItemPtr compile;
    AgentClient::findBuildJobItems(*jobValue, pending, preProcessingItem, compile);
}

BuildPreProcTask::~BuildPreProcTask() = default;

void BuildPreProcTask::runTask()
{
    if (!isCancelled())
    {
        std::string failure;
        try
        {
            preProcessJob();
        }
        catch (...)
        {
            failure = QUARN_LOG_CURRENT_EXCEPTION(Utils::kQuotedExceptionTexts, Texts::PRE_PROC_TASK_ERROR)
                          .value_or(Texts::UNKNOWN);
        }
        // A job that ended early, or by an exception, gives its text's buffer back too.
        outputText = TextBuffers::Lease();
        if (!failure.empty() && preProcessingItem)
            JobItemState::apply(*preProcessingItem, job.get(), JobItemChange::record(Failed, 1, failure));
        QUARN_LOG_TRACE(Texts::PRE_PROC_TASK_FINISHING,
                        preProcessingItem ? preProcessingItem->getName() : "");
    }
    // The job's submission worker waits for this without a time-out.
    if (std::shared_ptr<Poco::Event> event = job->getJobEvent())
        event->set();
    // A pre-processing place is free for the next source.
    if (ended)
        ended();
    AgentClient::wakeJobLoop();
}

void BuildPreProcTask::whenEnded(std::function<void()> endedValue)
{
    ended = std::move(endedValue);
}

bool BuildPreProcTask::cancelling()
{
    return Builder::checkCancelling(preProcessingItem);
}

void BuildPreProcTask::preProcessJob()
{
    if (!preProcessingItem)
        return;
    auto socket = std::make_shared<Utils::MsgStreamSocket>();
    if (cancelling() || !connected)
        return;
    AgentClient& client = AgentClient::instance();
    // Without its agent the job's worker compiles the source itself.
    if (client.isAgentLost() || !client.connectJobSocket(*socket, agentAddress, agentPort))
        return;
    job->setJobConnection(socket);
    if (cancelling())
        return;
    JobItemState::apply(*preProcessingItem, job.get(), JobItemChange::record(Running));
    if (!client.submitBuildJob(*socket, job))
    {
        // The agent does not hold the job: its worker compiles the source here.
        JobItemState::apply(*preProcessingItem, job.get(), JobItemChange::record(Pending));
        dropJobConnection(*socket);
        return;
    }
    if (cancelling())
        return;
    const std::optional<std::string> report = preProcessKeepingMacros();
    // A successful pre-processing's report heads the compile's (SubmitJobRunnable::echo),
    // so that each line of it is shown once.
    if (report && preProcessingItem->getBuildStatus() != Succeeded)
        CompilerOutput::echo(*report);
    if (cancelling())
        return;
    // The agent reads the pre-processed file whatever the umask the compiler wrote it with.
    if (preProcessingItem->getBuildStatus() == Succeeded)
        Platform::letSessionPartnerRead(preProcessingItem->getOutputFileNamePath());
    if (client.getSchedulerInfo().isCachingEnabled() && preProcessingItem->getBuildStatus() == Succeeded)
        computeCacheKeys();
    // The text's buffer serves the next source, not a report that a slow agent holds up.
    outputText = TextBuffers::Lease();
    if (cancelling())
        return;
    // The agent moves the job on from this report: without it the job's
    // worker compiles the source here, and the closed connection takes the
    // job out of the agent's list.
    if (!client.sendBuildJobProgress(*socket, job, preProcessingItem))
        dropJobConnection(*socket);
}

void BuildPreProcTask::dropJobConnection(Utils::MsgStreamSocket& socket)
{
    job->setJobConnection(nullptr);
    try
    {
        if (Poco::Net::StreamSocket* connection = socket.getSocket())
            connection->shutdown();
    }
    catch (const Poco::Exception&)
    {
        // Shut down already.
    }
}

std::optional<std::string> BuildPreProcTask::preProcessKeepingMacros()
{
    auto item = std::static_pointer_cast<BuildJobItemMSVSCPPpreProc>(preProcessingItem);
    const std::optional<std::string> source =
        textOf(resolvePath(item->getWorkingDirPath(), item->getInputFile()));
    // What the source's own text holds is known before any pre-processing:
    // such a source is pre-processed once, in full.
    std::string word = source ? KeptMacrosCheck::find(*source) : std::string();
    if (word.empty())
    {
        if (std::optional<std::string> report = preProcessInFullFirst(source.value_or(std::string())))
            return report;
        if (cancelling())
            return std::nullopt;
        item->setKeepMacros(true);
        std::optional<std::string> report = Builder::instance().preProcess(environment, job, item);
        if (item->getBuildStatus() != Succeeded)
            return report;
        // Read once: the check, the header's lesson and the hash take the same text.
        TextBuffers::Lease kept = TextBuffers::shared().take();
        const bool read = kept->buffer.read(item->getOutputFileNamePath());
        word = read ? KeptMacrosCheck::find(kept->buffer.text(), kept->check)
                    : KeptMacrosCheck::findInFile(item->getOutputFileNamePath());
        if (word.empty() || cancelling())
        {
            if (read)
                outputText = std::move(kept);
            return report;
        }
        // Where a header held the word, later sources of the run that include it take the full road first.
        if (read)
            Builder::instance().getReasonHeaders().learnFrom(kept->buffer.text(), item->getWorkingDirPath());
    }
    QUARN_LOG_INFO(Texts::FULL_PRE_PROCESSING, job->getCppFile(), word);
    item->setKeepMacros(false);
    return Builder::instance().preProcess(environment, job, item);
}

std::optional<std::string> BuildPreProcTask::preProcessInFullFirst(const std::string& source)
{
    ReasonHeaders& headers = Builder::instance().getReasonHeaders();
    const std::string named = headers.namedBy(source);
    if (named.empty())
        return std::nullopt;
    auto item = std::static_pointer_cast<BuildJobItemMSVSCPPpreProc>(preProcessingItem);
    item->setKeepMacros(false);
    std::optional<std::string> report = Builder::instance().preProcess(environment, job, item);
    if (item->getBuildStatus() == Succeeded)
    {
        const TextBuffers::Lease full = TextBuffers::shared().take();
        const auto reason = full->buffer.read(item->getOutputFileNamePath())
                                ? headers.enteredBy(full->buffer.text(), item->getWorkingDirPath())
                                : std::nullopt;
        if (reason)
        {
            QUARN_LOG_INFO(Texts::FULL_PRE_PROCESSING_FIRST, job->getCppFile(), named, reason->header,
                           reason->word);
            return report;
        }
    }
    // A failed pre-processing reports as the road with the macros kept does.
    if (!cancelling())
        QUARN_LOG_INFO(Texts::FULL_PRE_PROCESSING_NOT_NEEDED, job->getCppFile(), named);
    return std::nullopt;
}

std::optional<std::string> BuildPreProcTask::textOf(const std::string& path)
{
    std::string text;
    if (!Utils::readFile(path, text))
        return std::nullopt;
    return text;
}

std::string BuildPreProcTask::cacheKeyText(const BuildJob& job, const BuildJobItemPtr& item,
                                           const std::string& compilerIdentity)
{
    auto msvsItem = std::dynamic_pointer_cast<BuildJobItemMSVS>(item);
    std::string text = Poco::format(std::string(Utils::CacheText::kKeyTextFormat), item->getName(),
                                    job.getVisualStudioVersion(), job.getTargetArchitecture(),
                                    job.getVCToolsVersion(), job.getWindowsSDKVersion(), compilerIdentity,
                                    msvsItem ? msvsItem->getClExeArgsString() : std::string());
    // The object's debug information names the build's folder and the source.
    if (msvsItem && BuildJobItemMSVSCPP::asksForDebugInformation(msvsItem->getClExeArgs()))
        text += Poco::format(std::string(Utils::CacheText::kKeyTextDebugNamesFormat), job.getWorkingDirPath(),
                             job.getCppFile());
    return text;
}

void BuildPreProcTask::computeCacheKeys()
{
    auto item = std::static_pointer_cast<BuildJobItemMSVSCPPpreProc>(preProcessingItem);
    const std::string compilerIdentity =
        environment ? environment->getCompilerIdentity(job->getTargetArchitecture(), job->getVCToolsVersion(),
                                                       job->getWindowsSDKVersion())
                    : std::string();
    const std::string argsHash = Utils::CacheKeyHash::ofText(cacheKeyText(*job, item, compilerIdentity));
    const std::string fileHash = outputText ? Utils::CacheKeyHash::ofText(outputText->buffer.text())
                                            : Utils::CacheKeyHash::ofFile(item->getOutputFileNamePath());
    item->setClExeArgsHash(argsHash);
    item->setPreProcFileHash(fileHash);
    const BuildJobItemPtr next = item->getNextBuildJobItem();
    const BuildJobItemBase* nextItem = next.get();
    if (auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(next);
        compile && typeid(*nextItem) == typeid(BuildJobItemMSVSCPP))
    {
        compile->setClExeArgsHash(argsHash);
        compile->setPreProcFileHash(fileHash);
    }
}
} // namespace Quarn::Hook
