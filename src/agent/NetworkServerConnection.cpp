/*
 * Serves one accepted socket. run registers it among the open connections, loops through serve,
 * and on any exit closes the socket, cancels the connection's jobs and unregisters it. Each
 * received text is parsed by MsgCreator and handed to dispatch, which routes by the component name
 * that handleConnect records once a handshake is accepted. Hook handlers act on a session only
 * when HookSessionCheck finds its folder owned by the account at the far end; accountOfHook learns
 * that account lazily and caches it in hookAccount. A submitted job passes refuseSubmission, then
 * refuseForeignSession, before it is stamped with this agent's identity and enqueued under the
 * connection id.
 */
#include "agent/NetworkServerConnection.h"
#include "utils/PeerText.h"

#include "agent/AgentTexts.h"
#include "agent/HookSessionCheck.h"
#include "agent/JobItemWalk.h"
#include "agent/SchedulerClientStatus.h"
#include "agent/SubmitSession.h"
#include "platform/ConnectionAccount.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/JobItemState.h"
#include "utils/Config.h"
#include "utils/ConnectCheck.h"
#include "utils/FoundationTexts.h"
#include "utils/LocalAccountRole.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildEnvironmentGet.h"
#include "utils/Messages/MsgBuildEnvironmentResponse.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgBuildSessionCancel.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgNames.h"
#include "utils/PeerLineBudget.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"
#include "utils/Socket.h"

#include <Poco/Format.h>
#include <Poco/NumberFormatter.h>

#include <exception>
#include <optional>

namespace Quarn::Agent
{
using namespace Utils::Messages;

namespace
{
// The job's uuid, or else the first of its items' uuids, that is not UUID text.
std::optional<std::string> firstUuidThatIsNoUuid(const Utils::Build::BuildJob& job)
{
    std::optional<std::string> found;
    if (!Utils::Build::isUuidText(job.getUuid()))
        found = job.getUuid();
    // The visitor cannot stop early, so the check on found skips every later item once one is set;
    // the job's own uuid thus wins over any item's.
    visitJobItems(job,
                  [&found](const Utils::Build::BuildJobItemPtr& item)
                  {
                      if (!found && !Utils::Build::isUuidText(item->getUuid()))
                          found = item->getUuid();
                  });
    return found;
}
} // namespace

NetworkServerConnection::NetworkServerConnection(
    const Poco::Net::StreamSocket& socket, Builder& builderValue,
    const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& configValue,
    const std::shared_ptr<Utils::OpenConnections>& open, Poco::UInt64 id)
    : Poco::Net::TCPServerConnection(socket), builder(builderValue), config(configValue),
      openConnections(open), connectionId(id)
{
    // Reading the peer's address can throw once the peer has gone; the fallback text keeps log
    // lines useful, while peerHostText stays empty and peerPort stays 0.
    try
    {
        const Poco::Net::SocketAddress peerAddress = socket.peerAddress();
        peerAddressText = peerAddress.toString();
        peerHostText = peerAddress.host().toString();
        peerPort = peerAddress.port();
    }
    catch (const Poco::Exception&)
    {
        peerAddressText = Utils::peerAddressText(socket);
    }
    // The secret is read once per connection, so a changed configuration reaches only connections
    // accepted after the change.
    clusterSecretKey = Utils::getConfigString(*config, Utils::Texts::KEY_CLUSTER_SECRET_KEY);
}

NetworkServerConnection::~NetworkServerConnection() = default;

void NetworkServerConnection::run()
{
    // NetworkServer::endOpenConnections parses this decimal key back into the id to cancel the
    // connection's jobs when it shuts down.
    const std::string key = Poco::NumberFormatter::format(connectionId);
    openConnections->add(key, socket());
    // A local peer is keyed by what OpenConnections knows of it; otherwise the host alone is the
    // key, so every port of one host shares the same log bounds.
    peerKey = openConnections->peerOf(socket());
    if (peerKey.empty())
        peerKey = peerHostText;
    try
    {
        Utils::MsgStreamSocket stream(&socket());
        // Caps one received message at the longest text MsgCreator accepts.
        stream.setReceiveLimit(static_cast<int>(MsgCreator::maxMessageLength()));
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::CLIENT_CONNECTED, peerHostText, peerPort);
        Utils::applySocketOptions(socket(), *config);
        serve(stream);
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::CLOSING_CONNECTION, componentName, peerAddressText);
        Utils::closeSocket(socket());
    }
    catch (...)
    {
        if (mayLog(Poco::Message::PRIO_ERROR))
            QUARN_LOG_CURRENT_EXCEPTION({Texts::HANDLER_ERROR, Texts::HANDLER_ERROR,
                                         Texts::HANDLER_UNKNOWN_ERROR,
                                         Utils::ExceptionTextOrigin::MayHoldPeerText});
    }
    // Reached on the exception path as well, so a handler that threw still has its socket closed
    // before its jobs are cancelled.
    Utils::closeSocket(socket());
    try
    {
        // Failures here are swallowed so that the removal below always runs.
        builder.cancelBuildJobsForConnection(connectionId);
        builder.agentConnectionEnded(connectionId);
    }
    catch (...)
    {
    }
    // Removed last, so a shutdown waiting for no open connections returns only after this
    // connection's jobs are cancelled.
    openConnections->remove(key);
}

void NetworkServerConnection::serve(Utils::MsgStreamSocket& stream)
{
    for (;;)
    {
        std::string text;
        // A connection that holds jobs waits without the idle time bound: its
        // hook asks for each result when a worker of its own is free, however
        // long the jobs queue here. It still gives way to newer connections
        // beyond the limits.
        if (!openConnections->receiveWhileIdle(stream, text, !builder.holdsJobsOfConnection(connectionId)))
            return;
        // A null message is text MsgCreator could not read; on a hook connection it may still be a
        // submission refused for its session, which is answered, and the loop goes on.
        std::unique_ptr<MsgBase> message = MsgCreator::create(text);
        if (!message && refuseSubmitWithBadSession(text, stream))
            continue;
        // The connection ends on any other unreadable text, on a message that dispatch refuses,
        // and after a Connect that was not accepted.
        if (!message || !dispatch(*message, stream) || !handshakeDone)
            return;
    }
}

bool NetworkServerConnection::dispatch(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    const std::string name = message.getMsgName();
    // Connect is served again even after a handshake; a refused repeat clears handshakeDone and
    // componentName, and the connection ends.
    if (name == MsgNames::Connect)
    {
        handleConnect(message, stream);
        return handshakeDone;
    }
    if (!handshakeDone)
    {
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::BEFORE_HANDSHAKE, peerAddressText, name);
        return false;
    }
    if (componentName == Texts::COMPONENT_NAME)
        return dispatchAgentMessage(message, stream);
    // An agent connection's refusals are left to dispatchAgentMessage; a hook message that is not
    // one of the hook's kinds falls through to the unknown-message line.
    if (componentName == Texts::HOOK_COMPONENT_NAME && dispatchHookMessage(message, stream))
        return true;
    if (mayLog(Poco::Message::PRIO_ERROR))
        QUARN_LOG_ERROR(Texts::UNKNOWN_MESSAGE, name);
    return false;
}

bool NetworkServerConnection::dispatchHookMessage(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    const std::string name = message.getMsgName();
    // Progress reports and session cancellations get no reply; the other handlers answer on the
    // stream.
    if (name == MsgNames::BuildEnvironmentGet)
        handleBuildEnvironmentGet(message, stream);
    else if (name == MsgNames::BuildJobProgress)
        handleBuildJobProgress(message);
    else if (name == MsgNames::BuildJobSubmit)
        handleBuildJobSubmit(message, stream);
    else if (name == MsgNames::BuildJobWaitForResult)
        handleBuildJobWaitForResult(message, stream);
    else if (name == MsgNames::BuildSessionCancel)
        handleBuildSessionCancel(message);
    else if (name == MsgNames::ClusterInfo)
        handleClusterInfo(stream);
    else
        return false;
    return true;
}

void NetworkServerConnection::send(Utils::MsgStreamSocket& stream, const MsgBase& message)
{
    // A failed send is only logged; the connection is not ended here.
    if (!stream.sendMessage(message.toString()) && mayLog(Poco::Message::PRIO_ERROR))
        QUARN_LOG_ERROR(Texts::FAILED_TO_SEND, message.getMsgName());
}

void NetworkServerConnection::handleConnect(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& request = static_cast<MsgConnect&>(message);
    const std::string component = request.getComponentName();
    if (mayLog(Poco::Message::PRIO_DEBUG))
        QUARN_LOG_DEBUG(Texts::HANDSHAKE_STARTING, Utils::escapedForLog(component),
                        Utils::escapedForLog(request.getSenderHostName()), peerAddressText);
    // The check holds the cluster secret, the two components this agent serves, and this program's
    // version to compare with the peer's.
    const Utils::ConnectCheck check(clusterSecretKey, {Texts::HOOK_COMPONENT_NAME, Texts::COMPONENT_NAME},
                                    Utils::programVersion());
    // A peer of this machine is admitted by its account: a developer uses the
    // hook and is nothing else, whatever secret it sends; another machine's
    // peer proves itself with the secret, and is never the hook.
    const long account = openConnections->accountOf(socket());
    Utils::ConnectCheckResult result;
    // A non-negative account marks a peer on this machine; checkLocal is told that the hook is the
    // only component a non-service role may request.
    if (account >= 0)
    {
        const Utils::LocalAccountRole role = Utils::localAccountRole(account);
        result = check.checkLocal(request, role, {Texts::HOOK_COMPONENT_NAME});
        // A developer refused for naming another component gets a line that shows its account; a
        // service account's refusals, and every other kind, go through logRefusal.
        if (result.status != MsgConnectResponse::StatusInvalidComponent ||
            role == Utils::LocalAccountRole::Service)
            check.logRefusal(result, request, peerAddressText, Utils::localAddressText(*stream.getSocket()),
                             peerKey);
        else if (mayLog(Poco::Message::PRIO_ERROR))
            QUARN_LOG_ERROR(Utils::ProgramTexts::kHandshakeAccountRefused,
                            Utils::escapedForLog(request.getSenderHostName()), peerAddressText, account,
                            Utils::escapedForLog(component));
        // Caching the account here spares accountOfHook a second lookup on the same socket.
        hookAccount = account;
    }
    else
    {
        result = check.check(request);
        check.logRefusal(result, request, peerAddressText, Utils::localAddressText(*stream.getSocket()),
                         peerKey);
        // A remote peer that passed the secret and component checks but names the hook is still
        // refused as an invalid component, with a line of its own.
        if (result.status != MsgConnectResponse::StatusInvalidClusterSecretKey &&
            result.status != MsgConnectResponse::StatusInvalidComponent &&
            component == Texts::HOOK_COMPONENT_NAME)
        {
            if (mayLog(Poco::Message::PRIO_ERROR))
                QUARN_LOG_ERROR(Texts::HANDSHAKE_NOT_LOCAL, Utils::escapedForLog(request.getSenderHostName()),
                                peerAddressText, component);
            result = {MsgConnectResponse::StatusInvalidComponent,
                      MsgConnectResponse::InvalidComponentDescription};
        }
    }
    // componentName stays empty unless the peer was accepted, so dispatch routes nothing for a
    // refused peer.
    handshakeDone = result.accepted();
    componentName = handshakeDone ? component : std::string();
    MsgConnectResponse response;
    response.setStatus(result.status, result.description);
    // A response that could not be sent counts as a refusal, so serve ends the connection.
    if (!stream.sendMessage(response.toString()))
        handshakeDone = false;
}

bool NetworkServerConnection::mayLog(Poco::Message::Priority priority) const
{
    return Utils::mayLogForPeer(peerKey, priority);
}

void NetworkServerConnection::handleBuildEnvironmentGet(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& request = static_cast<MsgBuildEnvironmentGet&>(message);
    // The response starts out as a success that carries the work path; only a missing environment
    // changes its status.
    MsgBuildEnvironmentResponse response(request.getVisualStudioName(), request.getVisualStudioVersion(),
                                         request.getTargetArchitecture(), builder.getTemporaryWorkPath());
    Utils::Build::BuildEnvironmentPtr environment = builder.getBuildEnvironmentManager()->getBuildEnvironment(
        request.getVisualStudioName(), request.getVisualStudioVersion(), request.getTargetArchitecture(),
        request.getVcToolsVersion(), request.getWindowsSdkVersion());
    Utils::Build::VCVarsMap variables;
    // A null environment and a failed variable lookup both end up as not found.
    if (environment && environment->getVCVars(request.getTargetArchitecture(), request.getVcToolsVersion(),
                                              request.getWindowsSdkVersion(), variables))
    {
        response.setBuildVcVarEnvs(variables);
    }
    else
    {
        // The peer gets the raw values, while the log line gets escaped copies of the same four
        // values.
        const std::string description = Poco::format(
            MsgBuildEnvironmentResponse::NotFoundDescriptionFormat, request.getVisualStudioVersion(),
            request.getTargetArchitecture(), request.getVcToolsVersion(), request.getWindowsSdkVersion());
        QUARN_LOG_ERROR(MsgBuildEnvironmentResponse::NotFoundDescriptionFormat.c_str(),
                        Utils::escapedForLog(request.getVisualStudioVersion()),
                        Utils::escapedForLog(request.getTargetArchitecture()),
                        Utils::escapedForLog(request.getVcToolsVersion()),
                        Utils::escapedForLog(request.getWindowsSdkVersion()));
        response.setStatus(MsgBuildEnvironmentResponse::StatusNotFound, description);
    }
    send(stream, response);
}

void NetworkServerConnection::handleBuildJobProgress(MsgBase& message)
{
    auto& progress = static_cast<MsgBuildJobProgress&>(message);
    const auto [job, item] = builder.findBuildJob(progress.getBuildJobUuid(), progress.getBuildJobItemUuid());
    // A report for an unknown job, or for another account's session, is dropped without an answer.
    if (!job || !isOwnSession(job->getSessionUuid()))
        return;
    builder.updateBuildJobProgress(progress.getBuildJobUuid(), progress.getBuildJobItemUuid(),
                                   progress.getBuildStatus(), progress.getSenderHostName(),
                                   progress.getClExeArgsHash(), progress.getPreProcFileHash());
}

void NetworkServerConnection::handleBuildJobSubmit(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& submit = static_cast<MsgBuildJobSubmit&>(message);
    Utils::Build::BuildJobPtr job = submit.getBuildJob();
    // The job is taken out of the message, which no longer holds it.
    submit.setBuildJob(nullptr);
    MsgBuildJobSubmitResponse response;
    // The UUID checks come first, so HookSessionCheck never joins non-UUID text into a folder
    // path.
    const std::string refusal = refuseSubmission(job);
    if (!refusal.empty())
    {
        if (mayLog(Poco::Message::PRIO_WARNING))
            QUARN_LOG_WARNING(refusal.c_str());
        response.setStatus(1, refusal);
        send(stream, response);
        return;
    }
    if (const std::string notOwn = refuseForeignSession(*job); !notOwn.empty())
    {
        if (mayLog(Poco::Message::PRIO_WARNING))
            QUARN_LOG_WARNING(notOwn.c_str());
        response.setStatus(1, notOwn);
        send(stream, response);
        return;
    }
    // Only the hook's connections submit for now: the job is this machine's own,
    // and where it is built is this agent's and the scheduler's decision.
    Utils::AgentIdentifier initiatingAgent = builder.getContext().thisAgent();
    // The identity is this agent's own, with the hook's address and port written into it.
    initiatingAgent.setPeerIpAddress(peerHostText);
    initiatingAgent.setPeerIpPort(peerPort);
    job->setInitiatingAgent(initiatingAgent);
    // Whatever states the hook wrote, the job enters in the agent's own.
    Utils::Build::JobItemState::enter(*job, Utils::Build::JobEntry::FromHook);
    QUARN_LOG_INFO(Texts::RECEIVING_BUILD_JOB, Utils::escapedForLog(job->getCppFile()),
                   Utils::escapedForLog(submit.getSenderHostName()), job->getSessionUuid(), job->getUuid());
    // The connection id ties the job to this connection, so the job is cancelled when the
    // connection ends.
    if (!builder.enqueueBuildJob(job, {connectionId, true, accountOfHook()}))
        response.setStatus(1, Poco::format(std::string(Texts::SUBMIT_BAD_SESSION), job->getCppFile(),
                                           job->getSessionUuid()));
    // The response is sent whether or not the Builder took the job.
    send(stream, response);
}

bool NetworkServerConnection::refuseSubmitWithBadSession(const std::string& text,
                                                         Utils::MsgStreamSocket& stream)
{
    // Only a handshaken hook gets this answer; on any other connection, unreadable text ends the
    // connection.
    if (!handshakeDone || componentName != Texts::HOOK_COMPONENT_NAME)
        return false;
    const std::optional<SubmitWithBadSession> submit = findSubmitWithBadSession(text);
    if (!submit)
        return false;
    refuseSubmit(stream, submit->cppFile, submit->sessionUuid);
    return true;
}

void NetworkServerConnection::refuseSubmit(Utils::MsgStreamSocket& stream, const std::string& cppFile,
                                           const std::string& sessionUuid)
{
    // The same escaped text is both logged and sent, so the peer sees what the log shows.
    const std::string description =
        Poco::format(std::string(Texts::SUBMIT_BAD_SESSION), Utils::escapedForLog(cppFile),
                     Utils::escapedForLog(sessionUuid));
    if (mayLog(Poco::Message::PRIO_WARNING))
        QUARN_LOG_WARNING(description.c_str());
    MsgBuildJobSubmitResponse response;
    response.setStatus(1, description);
    send(stream, response);
}

void NetworkServerConnection::handleBuildJobWaitForResult(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& request = static_cast<MsgBuildJobWaitForResult&>(message);
    const auto [job, item] = builder.findBuildJob(request.getBuildJobUuid(), request.getBuildJobItemUuid());
    // Another build's job is not this hook's to wait for: its result stays its own.
    if (job && item && isOwnSession(job->getSessionUuid()))
    {
        // Pre-processing is settled before tracking begins; the result is then written to the
        // stream by the Builder, not here.
        builder.settlePreProcessingOnResultRequest(job);
        builder.trackBuildJob(job, stream, Builder::Tracking::ReportRunning);
        return;
    }
    // A missing item and another account's session both end here, so the peer learns nothing about
    // jobs that are not its own.
    answerUnknownJob(request.getBuildJobUuid(), request.getBuildJobItemUuid(), stream);
}

std::string NetworkServerConnection::refuseSubmission(const Utils::Build::BuildJobPtr& job)
{
    if (!job)
        return Texts::SUBMIT_WITHOUT_JOB;
    // Both texts are cut to LOGGED_NAME_BYTES, because neither has been checked yet and both go
    // into the reply and the log.
    if (!Utils::Build::isUuidText(job->getSessionUuid()))
        return Poco::format(std::string(Texts::SUBMIT_BAD_SESSION),
                            Utils::escapedForLog(job->getCppFile(), Texts::LOGGED_NAME_BYTES),
                            Utils::escapedForLog(job->getSessionUuid(), Texts::LOGGED_NAME_BYTES));
    // Every sender makes its uuids as UUIDs; one that is not could only bring
    // its text into the job's log lines.
    if (const std::optional<std::string> uuid = firstUuidThatIsNoUuid(*job))
        return Poco::format(std::string(Texts::SUBMIT_BAD_UUID), Utils::escapedForLog(job->getCppFile()),
                            Utils::escapedForLog(*uuid));
    // An empty text means the job passed every check.
    return std::string();
}

long NetworkServerConnection::accountOfHook()
{
    // The hook runs as its developer: the account its jobs' sessions must be
    // of. Learned once, when a message first names a session.
    if (!hookAccount)
        hookAccount = Platform::accountAtFarEnd(socket().impl()->sockfd());
    // The value is cached even when it is -1, so a failed lookup is never retried for this
    // connection.
    return *hookAccount;
}

bool NetworkServerConnection::isOwnSession(const std::string& session)
{
    // Ownership is judged by the folder alone: an empty folderRefusal means the hook's account
    // owns it.
    const std::string folder = Utils::Build::getSubDirectoryPath(builder.getTemporaryWorkPath(), session);
    return HookSessionCheck(folder, accountOfHook()).folderRefusal().empty();
}

std::string NetworkServerConnection::refuseForeignSession(Utils::Build::BuildJob& job)
{
    const std::string workPath = builder.getTemporaryWorkPath();
    const HookSessionCheck check(Utils::Build::getSubDirectoryPath(workPath, job.getSessionUuid()),
                                 accountOfHook());
    // The folder first: nothing is derived, or made, in another account's folder.
    std::string why = check.folderRefusal();
    if (why.empty())
    {
        // The items' paths are derived again from the work path and the session, replacing
        // whatever the hook sent, before pathsRefusal checks them.
        job.rederiveItemPaths(workPath, job.getSessionUuid());
        why = check.pathsRefusal(job);
    }
    if (why.empty())
        return why;
    // The refusal names the account that was checked, so a developer can see whose folder was
    // expected.
    return Poco::format(std::string(Texts::SUBMIT_NOT_OWN_SESSION),
                        Utils::escapedForLog(job.getCppFile(), Texts::LOGGED_NAME_BYTES), accountOfHook(),
                        why);
}

void NetworkServerConnection::answerUnknownJob(const std::string& jobUuid, const std::string& itemUuid,
                                               Utils::MsgStreamSocket& stream)
{
    // The peer would wait for ever for a job that is not here: it gets a failure.
    const std::string output = Poco::format(std::string(Texts::UNKNOWN_JOB), Utils::escapedForLog(jobUuid),
                                            Utils::escapedForLog(itemUuid));
    if (mayLog(Poco::Message::PRIO_WARNING))
        QUARN_LOG_WARNING(output.c_str());
    // The output carries the same text the log shows, so the hook can report why its wait failed.
    MsgBuildJobResult result(jobUuid, itemUuid, std::string(), 1, output, 0.0, false,
                             builder.getContext().thisAgent(), 0);
    send(stream, result);
}

void NetworkServerConnection::handleBuildSessionCancel(MsgBase& message)
{
    // Only UUIDs name a job's session: any other text names none.
    const std::string session = static_cast<MsgBuildSessionCancel&>(message).getBuildSessionUuid();
    // The UUID test comes first, so no other text is ever joined into a folder path; no answer is
    // sent either way.
    if (Utils::Build::isUuidText(session) && isOwnSession(session))
        builder.cancelBuildJobsForSession(session);
}

void NetworkServerConnection::handleClusterInfo(Utils::MsgStreamSocket& stream)
{
    MsgClusterInfoResponse response(SchedulerClientStatus::instance().getLiveSchedulerInfo());
    // This agent's slot count is added to the scheduler's live information.
    response.setNumberSlotsOnAgent(builder.getNumberOfBuildSlots());
    send(stream, response);
}
} // namespace Quarn::Agent
