// The messages another agent sends on a connection handshaken as "quarn-agent":
// the four steps of a remote build of one of its jobs.

#include "agent/AgentTexts.h"
#include "agent/NetworkServerConnection.h"
#include "agent/RemoteJobs.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgNames.h"
#include "utils/PeerText.h"

namespace Quarn::Agent
{
using namespace Utils::Messages;

bool NetworkServerConnection::dispatchAgentMessage(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    const std::string name = message.getMsgName();
    if (name == MsgNames::BuildJobCacheCheck)
        handleBuildJobCacheCheck(message, stream);
    else if (name == MsgNames::BuildJobSendInputFile)
        return handleBuildJobSendInputFile(message, stream);
    else if (name == MsgNames::BuildJobSubmit)
        handleAgentBuildJobSubmit(message, stream);
    else if (name == MsgNames::BuildJobWaitForResult)
        handleAgentBuildJobWaitForResult(message, stream);
    else
    {
        if (mayLog(Poco::Message::PRIO_ERROR))
            QUARN_LOG_ERROR(Texts::UNKNOWN_MESSAGE, name);
        return false;
    }
    return true;
}

void NetworkServerConnection::handleBuildJobCacheCheck(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& check = static_cast<MsgBuildJobCacheCheck&>(message);
    const Utils::Build::BuildJobPtr job = check.getBuildJob();
    MsgBuildJobCacheCheckResponse response;
    if (job)
    {
        QUARN_LOG_INFO(Texts::RECEIVING_CACHE_CHECK,
                       Utils::escapedForLog(job->getCppFile(), Texts::LOGGED_NAME_BYTES),
                       Utils::escapedForLog(check.getSenderHostName(), Texts::LOGGED_NAME_BYTES),
                       job->getSessionUuid(), job->getUuid());
        response.setCacheHit(builder.checkCacheForJob(job));
    }
    send(stream, response);
}

bool NetworkServerConnection::handleBuildJobSendInputFile(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& announcement = static_cast<MsgBuildJobSendInputFile&>(message);
    QUARN_LOG_INFO(Texts::RECEIVING_INPUT_FILE,
                   Utils::escapedForLog(announcement.getInputFileName(), Texts::LOGGED_NAME_BYTES),
                   Utils::escapedForLog(announcement.getSenderHostName(), Texts::LOGGED_NAME_BYTES),
                   Utils::escapedForLog(announcement.getSessionUuid(), Texts::LOGGED_NAME_BYTES),
                   Utils::escapedForLog(announcement.getBuildJobUuid(), Texts::LOGGED_NAME_BYTES));
    const InputFileReception reception = builder.receiveInputFile(stream, announcement, connectionId);
    inputFileRefused = reception != InputFileReception::Received;
    inputHeldIncludeDirective = reception == InputFileReception::HoldsIncludeDirective;
    return reception != InputFileReception::Broken;
}

void NetworkServerConnection::handleAgentBuildJobSubmit(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& submit = static_cast<MsgBuildJobSubmit&>(message);
    Utils::Build::BuildJobPtr job = submit.getBuildJob();
    submit.setBuildJob(nullptr);
    std::string refusal = refuseSubmission(job);
    Poco::UInt32 status = 1;
    if (refusal.empty() && !RemoteJobs::namesAreLoggable(*job))
    {
        refusal = Poco::format(std::string(Texts::SUBMIT_BAD_NAMES),
                               Utils::escapedForLog(job->getCppFile(), Texts::LOGGED_NAME_BYTES),
                               static_cast<int>(Texts::PEER_NAME_MAX_BYTES));
        status = MsgBuildJobSubmitResponse::StatusBuildOnInitiatingAgent;
    }
    else if (refusal.empty() && inputHeldIncludeDirective)
    {
        refusal = Poco::format(std::string(Texts::INPUT_HELD_DIRECTIVE_BEFORE_SUBMIT),
                               Utils::escapedForLog(job->getCppFile(), Texts::LOGGED_NAME_BYTES));
        status = MsgBuildJobSubmitResponse::StatusBuildOnInitiatingAgent;
    }
    else if (refusal.empty() && inputFileRefused)
        refusal = Poco::format(std::string(Texts::INPUT_FAILED_BEFORE_SUBMIT),
                               Utils::escapedForLog(job->getCppFile(), Texts::LOGGED_NAME_BYTES));
    else if (refusal.empty())
    {
        refusal = builder.refuseToBuildForAnotherAgent(*job);
        if (!refusal.empty())
            status = MsgBuildJobSubmitResponse::StatusBuildOnInitiatingAgent;
    }
    inputFileRefused = inputHeldIncludeDirective = false;
    if (refusal.empty())
    {
        QUARN_LOG_INFO(Texts::RECEIVING_BUILD_JOB,
                       Utils::escapedForLog(job->getCppFile(), Texts::LOGGED_NAME_BYTES),
                       Utils::escapedForLog(submit.getSenderHostName(), Texts::LOGGED_NAME_BYTES),
                       job->getSessionUuid(), job->getUuid());
        refusal = builder.enqueueBuildJobFromAgent(job, connectionId);
    }
    MsgBuildJobSubmitResponse response;
    if (!refusal.empty())
    {
        QUARN_LOG_WARNING(refusal.c_str());
        response.setStatus(status, refusal);
    }
    send(stream, response);
}

void NetworkServerConnection::handleAgentBuildJobWaitForResult(MsgBase& message,
                                                               Utils::MsgStreamSocket& stream)
{
    auto& request = static_cast<MsgBuildJobWaitForResult&>(message);
    // Only a job that this connection submitted.
    const auto [job, item] = builder.findBuildJobOfConnection(request.getBuildJobUuid(),
                                                              request.getBuildJobItemUuid(), connectionId);
    if (job && item)
        builder.trackBuildJob(job, stream);
    else
        answerUnknownJob(request.getBuildJobUuid(), request.getBuildJobItemUuid(), stream);
}
} // namespace Quarn::Agent
