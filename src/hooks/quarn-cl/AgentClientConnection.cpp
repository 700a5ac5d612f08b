// The agent client's connections: the main connection of the run (handshake,
// build environment, cluster information, session cancellation) and the job
// connections of the pre-processing tasks and submission workers.

#include "hooks/quarn-cl/AgentClient.h"
#include "hooks/quarn-cl/Builder.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "platform/ConnectionAccount.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/ClientHandshake.h"
#include "utils/Config.h"
#include "utils/LocalAccountRole.h"
#include "utils/LockedField.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildEnvironmentGet.h"
#include "utils/Messages/MsgBuildEnvironmentResponse.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildSessionCancel.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/ProgramVersion.h"
#include "utils/Socket.h"
#include "utils/SocketDeadline.h"

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>

namespace Quarn::Hook
{
using namespace Utils::Messages;

namespace
{
// Poco::Stopwatch counts microseconds, so an elapsed 1500000 is logged as 1.5 seconds.
double secondsOf(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

// The path's parts, made absolute and normal; false when it is not absolute or
// climbs with "..".
bool normalParts(const std::string& text, Poco::Path& path)
{
    // An empty text, one that does not parse as a Unix path, or a relative one is refused before
    // any part is looked at.
    if (text.empty() || !path.tryParse(text, Poco::Path::PATH_UNIX) || !path.isAbsolute())
        return false;
    // depth() counts only the directory parts, so the file name is checked on its own after the
    // loop. A "." or ".." anywhere refuses the path rather than letting it point somewhere else.
    for (int i = 0; i < path.depth(); ++i)
        if (path[i] == ".." || path[i] == ".")
            return false;
    return path.getFileName() != ".." && path.getFileName() != ".";
}
} // namespace

// Any Poco::Exception from the send or the receive becomes false, such as a connection closed
// under the request by a cancellation. The only time limit is the socket's own.
bool AgentClient::exchange(Utils::MsgStreamSocket& socket, const std::string& request, std::string& reply)
{
    try
    {
        return socket.sendAndReceive(request, reply);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

// The true passed to receiveMessage lets a time-out come out as Poco::TimeoutException, which
// answeredWithin tells apart from other failures.
bool AgentClient::exchangeWithin(Utils::MsgStreamSocket& socket, const std::string& request,
                                 std::string& reply, const Poco::Timespan& bound)
{
    return answeredWithin(socket, bound,
                          [&socket, &request, &reply]
                          { return socket.sendMessage(request) && socket.receiveMessage(reply, true); });
}

bool AgentClient::answeredWithin(Utils::MsgStreamSocket& socket, const Poco::Timespan& bound,
                                 const std::function<bool()>& conversation)
{
    // Holds for the whole conversation: if the bound runs out first, the socket is shut down,
    // which ends a send or receive that is blocked on it.
    Utils::SocketDeadline deadline(*socket.getSocket(), bound);
    bool answered = false;
    bool timedOut = false;
    try
    {
        // TimeoutException is caught before the general Poco::Exception, because the general
        // handler would otherwise take it and the time-out would not be logged.
        answered = conversation();
    }
    catch (const Poco::TimeoutException&)
    {
        timedOut = true;
    }
    catch (const Poco::Exception&)
    {
        answered = false;
    }
    // The socket's own time-outs are never shorter than the bound (see
    // handshakeTimeout), so whichever of the two ends the wait, the agent gave
    // no answer within the bound.
    if (timedOut || deadline.expired())
    {
        QUARN_LOG_ERROR(Texts::REQUEST_TIMED_OUT, static_cast<double>(bound.totalMilliseconds()) / 1000.0);
        return false;
    }
    // A conversation that ended in time but failed, or whose lambda returned false, gives false
    // without this function's log.
    return answered;
}

// The socket is stored under resourceMutex before connecting. Threads that close the main socket
// under that lock (loseAgent, closeMainSocket) can then reach it while connect or the handshake
// still blocks.
bool AgentClient::connect()
{
    std::shared_ptr<Utils::MsgStreamSocket> socket = std::make_shared<Utils::MsgStreamSocket>();
    {
        Poco::Mutex::ScopedLock lock(resourceMutex);
        mainSocket = socket;
    }
    if (connectAndHandshake(*socket, agentAddress, agentPort, clusterSecretKey))
        return true;
    // Resets mainSocket, so handshake, getBuildEnvironment and getClusterInfo then see no socket
    // and return false.
    closeMainSocket();
    return false;
}

// The job socket belongs to its caller and is not stored here. The secret and the service check
// are the same as on the main connection.
bool AgentClient::connectJobSocket(Utils::MsgStreamSocket& socket, const std::string& address, unsigned port)
{
    return connectAndHandshake(socket, address, port, clusterSecretKey);
}

bool AgentClient::connectAndHandshake(Utils::MsgStreamSocket& socket, const std::string& address,
                                      unsigned port, const std::string& secret)
{
    QUARN_LOG_INFO(Texts::CONNECTING_TO_AGENT, address, port);
    bool success = false;
    try
    {
        // The address is taken as an IPv4 address.
        const Poco::Net::SocketAddress socketAddress(Poco::Net::IPAddress::IPv4, address,
                                                     static_cast<Poco::UInt16>(port));
        // The bound is counted from this moment, so the time connect takes is charged to the
        // handshake too.
        const Poco::Timespan bound = handshakeTimeout(config);
        const Poco::Timestamp start;
        if (Utils::connectSocket(socketAddress, *socket.getSocket(), 1, true, bound))
        {
            // Not even the handshake goes to a program that is not the service.
            if (!isServicesAgent(socket, address, port))
            {
                Utils::closeSocket(*socket.getSocket());
                return false;
            }
            Utils::applySocketOptions(*socket.getSocket(), config);
            // What is left of the bound covers the Connect and its answer; the
            // socket's own time-outs come back afterwards.
            const Poco::Timespan left = bound - Poco::Timespan(start.elapsed());
            Utils::SocketDeadline deadline(*socket.getSocket(),
                                           left > Poco::Timespan(0) ? left : Poco::Timespan(0));
            success = handshakeOn(socket, secret);
            // An accepted handshake still fails when the deadline expired, so an answer that came
            // late is not used.
            if (deadline.expired())
            {
                QUARN_LOG_ERROR(Texts::HANDSHAKE_TIMED_OUT, address, port,
                                static_cast<double>(bound.totalMilliseconds()) / 1000.0);
                success = false;
            }
        }
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR("%s : %s", Poco::format(std::string(Texts::FAILED_TO_CONNECT), address, port),
                        e.displayText());
    }
    if (success)
    {
        QUARN_LOG_INFO(Texts::CONNECTED_TO_AGENT, address, port);
        return true;
    }
    QUARN_LOG_ERROR(Texts::FAILED_TO_CONNECT, address, port);
    // Every failure except the foreign-program case (which closes its socket and returns early)
    // ends here, so the caller never gets a half-open socket.
    Utils::closeSocket(*socket.getSocket());
    return false;
}

bool AgentClient::isServicesAgent(Utils::MsgStreamSocket& socket, const std::string& address, unsigned port)
{
    // The account is read from the raw descriptor of the connected socket; -1 means it could not
    // be found.
    const long account = Platform::accountAtFarEnd(socket.getSocket()->impl()->sockfd());
    if (isServicesAccount(account))
        return true;
    // exchange returns the earlier value, so only the first foreign connection of the run logs the
    // warning. The main and job connections share this one flag.
    if (!agentNotTheServices.exchange(true))
    {
        const std::string who = account < 0 ? std::string(Texts::AGENT_ACCOUNT_NOT_FOUND)
                                            : Poco::format(std::string(Texts::AGENT_ACCOUNT_NUMBER), account);
        QUARN_LOG_WARNING(Texts::AGENT_NOT_THE_SERVICES, address, port, who);
    }
    return false;
}

bool AgentClient::isServicesAccount(long account)
{
    // Which accounts count as the service's is decided by localAccountRole alone.
    return Utils::localAccountRole(account) == Utils::LocalAccountRole::Service;
}

Poco::Timespan AgentClient::handshakeTimeout(const Poco::Util::AbstractConfiguration& config)
{
    return Utils::handshakeTimeout(config);
}

bool AgentClient::handshake()
{
    // The local shared_ptr keeps the socket alive even if closeMainSocket resets the member during
    // the handshake.
    std::shared_ptr<Utils::MsgStreamSocket> socket = mainSocket;
    return socket && handshakeOn(*socket, clusterSecretKey);
}

bool AgentClient::handshakeJobSocket(Utils::MsgStreamSocket& socket)
{
    return handshakeOn(socket, clusterSecretKey);
}

bool AgentClient::handshakeOn(Utils::MsgStreamSocket& socket, const std::string& secret)
{
    // Each request of the handshake goes through exchange. The handshake therefore has no bound of
    // its own, and callers that need one set a SocketDeadline around it, as connectAndHandshake
    // does.
    const Utils::ClientHandshakeResult result =
        Utils::clientHandshake([&socket](const std::string& request, std::string& reply)
                               { return exchange(socket, request, reply); },
                               {secret, Texts::APP_NAME, Utils::programVersion(), ""});
    // Only a refusal is logged here. Any result that is not accepted gives false.
    if (result.refused())
        QUARN_LOG_ERROR(Texts::HANDSHAKE_ERROR, result.description, result.status);
    return result.accepted();
}

void AgentClient::closeMainSocket()
{
    // The lock keeps the close and reset from racing connect, checkAgent or loseAgent on the same
    // member.
    Poco::Mutex::ScopedLock lock(resourceMutex);
    if (mainSocket)
        Utils::closeSocket(*mainSocket->getSocket());
    mainSocket.reset();
}

bool AgentClient::getBuildEnvironment(const Utils::Build::Toolset& toolset)
{
    std::shared_ptr<Utils::MsgStreamSocket> socket = mainSocket;
    if (!socket)
        return false;
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    bool success = false;
    MsgBuildEnvironmentGet request(toolset);
    std::string reply;
    std::unique_ptr<MsgBuildEnvironmentResponse> response;
    // If the exchange fails or runs out of time, response stays null. The only log is then
    // answeredWithin's, and false is returned.
    if (exchangeWithin(*socket, request.toString(), reply, handshakeTimeout(config)))
        response = MsgCreator::createAs<MsgBuildEnvironmentResponse>(reply);
    // A non-zero status is logged, and nothing from the answer is taken.
    if (response && response->getStatus() != 0)
    {
        QUARN_LOG_ERROR(Texts::BUILD_ENVIRONMENT_ERROR, response->getStatus(),
                        response->getStatusDescription());
    }
    else if (response &&
             isUsableBuildEnvironment(response->getBuildVcVarEnvs(), response->getTemporaryWorkPath()))
    {
        Builder& builder = Builder::instance();
        // The agent's variables are recorded for this toolset only after both cl.exe paths and the
        // work path passed isUsableBuildEnvironment.
        builder.getBuildEnvironmentManager()->addVCVars(toolset, response->getBuildVcVarEnvs());
        // The session's folder is shared with the account the agent runs as,
        // whoever owns its work directory.
        builder.setAgentAccount(Platform::accountAtFarEnd(socket->getSocket()->impl()->sockfd()));
        builder.setWorkPath(response->getTemporaryWorkPath());
        success = true;
    }
    // The time is logged on every path past the socket check, whether the answer was taken or not.
    QUARN_LOG_DEBUG(Texts::BUILD_ENVIRONMENT_TOOK, secondsOf(stopwatch));
    return success;
}

bool AgentClient::isUsableBuildEnvironment(const std::map<std::string, std::string>& variables,
                                           const std::string& workPath)
{
    Utils::Build::BuildEnvironmentManager& manager = *Builder::instance().getBuildEnvironmentManager();
    // The compiler the agent names and the one its variables lead to (which is
    // the one this hook would run) must both be installed toolsets' cl.exe.
    auto named = variables.find(Utils::Build::Texts::CL_EXE_FILENAME_PATH);
    // Both candidates must pass. A named cl.exe inside an installation does not cover variables
    // that lead to a cl.exe somewhere else.
    for (const std::string& clExe :
         {named == variables.end() ? std::string() : named->second, Utils::Build::findClExe(variables)})
    {
        if (!isInstalledClExe(manager, clExe))
        {
            QUARN_LOG_ERROR(Texts::BUILD_ENVIRONMENT_UNTRUSTED_CL_EXE, clExe);
            return false;
        }
    }
    if (!isTrustedWorkPath(workPath))
    {
        QUARN_LOG_ERROR(Texts::BUILD_ENVIRONMENT_UNTRUSTED_WORK_PATH, workPath);
        return false;
    }
    return true;
}

bool AgentClient::isInstalledClExe(Utils::Build::BuildEnvironmentManager& manager, const std::string& path)
{
    Poco::Path clExe;
    if (!normalParts(path, clExe) || clExe.getFileName() != "cl.exe")
        return false;
    const std::string text = clExe.toString();
    for (const auto& entry : manager.getBuildEnvironments())
    {
        Poco::Path installation;
        // Records that are null, or whose installation path is not absolute and free of "." and
        // "..", cannot vouch for any path.
        if (!entry.second ||
            !normalParts(entry.second->getVswhereProperty(Utils::Build::Texts::PROPERTY_INSTALLATION_PATH),
                         installation))
            continue;
        // makeDirectory makes the prefix end in a separator. With an installation "/opt/vs", the
        // prefix "/opt/vs/" matches "/opt/vs/bin/cl.exe" but not "/opt/vsx/cl.exe". The size test
        // requires something below the prefix itself.
        installation.makeDirectory();
        const std::string prefix = installation.toString();
        if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

bool AgentClient::isTrustedWorkPath(const std::string& text)
{
    Poco::Path path;
    if (!normalParts(text, path))
        return false;
    try
    {
        // The path is rebuilt from the root one part at a time, so a link at any level is found.
        // For "/var/q/work", "/var", "/var/q" and then "/var/q/work" are checked.
        Poco::Path walked("/");
        for (int i = 0; i < path.depth(); ++i)
        {
            walked.pushDirectory(path[i]);
            if (Poco::File(walked).isLink())
                return false;
        }
        // A path written with a trailing separator has no file name; its last directory was
        // already checked in the loop.
        if (!path.getFileName().empty())
        {
            walked.setFileName(path.getFileName());
            if (Poco::File(walked).isLink())
                return false;
        }
        const Poco::File directory(walked);
        return directory.exists() && directory.isDirectory();
    }
    catch (const Poco::Exception&)
    {
        // Poco::File throws when a part cannot be examined, for example one that does not exist.
        // Any such exception refuses the path.
        return false;
    }
}

bool AgentClient::getClusterInfo()
{
    std::shared_ptr<Utils::MsgStreamSocket> socket = mainSocket;
    if (!socket)
        return false;
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    bool success = false;
    std::string reply;
    std::unique_ptr<MsgClusterInfoResponse> response;
    // Only a failed or late exchange loses the agent. An answer with a non-zero status is logged
    // and leaves the agent usable.
    if (exchangeWithin(*socket, MsgClusterInfo().toString(), reply, handshakeTimeout(config)))
        response = MsgCreator::createAs<MsgClusterInfoResponse>(reply);
    else
        loseAgent();
    if (response && response->getStatus() == 0)
    {
        {
            // The lock matters because other threads read schedulerInfo through getSchedulerInfo.
            // The slot counts set next are the defaults used by the pool creators.
            Poco::FastMutex::ScopedLock lock(schedulerInfoMutex);
            schedulerInfo = response->getSchedulerInfo();
        }
        clusterSlots = response->getSchedulerInfo().getNumSlotsInCluster();
        localSlots = response->getNumberSlotsOnAgent();
        QUARN_LOG_INFO(Texts::CACHING_WITHIN_CLUSTER,
                       std::string(response->getSchedulerInfo().isCachingEnabled()
                                       ? Texts::CACHING_ENABLED
                                       : Texts::CACHING_DISABLED));
        success = true;
    }
    else if (response)
    {
        QUARN_LOG_ERROR(Texts::CLUSTER_INFO_ERROR, response->getStatus(), response->getStatusDescription());
    }
    QUARN_LOG_DEBUG(Texts::CLUSTER_INFO_TOOK, secondsOf(stopwatch));
    return success;
}

Utils::Build::SchedulerInfo AgentClient::getSchedulerInfo() const
{
    // The copy is taken under the same mutex that getClusterInfo writes with, so a caller never
    // sees a half-written value.
    return Utils::readLocked(schedulerInfoMutex, schedulerInfo);
}

void AgentClient::sendBuildSessionCancel(Utils::MsgStreamSocket& socket)
{
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    // The cancellation names the Builder's build session, so the agent can find that session's
    // jobs.
    const std::string session = Builder::instance().getBuildSessionUuid();
    bool sent = false;
    try
    {
        // The message is only sent; no answer is read. A failure, whether returned or thrown, is
        // only logged.
        sent = socket.sendMessage(MsgBuildSessionCancel(session).toString());
    }
    catch (const Poco::Exception&)
    {
        sent = false;
    }
    if (!sent)
        QUARN_LOG_ERROR(Texts::SESSION_CANCEL_FAILED);
    QUARN_LOG_DEBUG(Texts::SESSION_CANCEL_TOOK, session, secondsOf(stopwatch));
}

bool AgentClient::submitBuildJob(Utils::MsgStreamSocket& socket, const Utils::Build::BuildJobPtr& job)
{
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    bool success = false;
    std::string reply;
    std::unique_ptr<MsgBuildJobSubmitResponse> response;
    // A time-out here shuts down the job socket (see answeredWithin), so the caller's connection
    // is unusable afterwards.
    if (exchangeWithin(socket, MsgBuildJobSubmit(job).toString(), reply, handshakeTimeout(config)))
        response = MsgCreator::createAs<MsgBuildJobSubmitResponse>(reply);
    if (response && response->getStatus() == 0)
        success = true;
    else if (response)
    {
        QUARN_LOG_ERROR(Texts::SUBMIT_ERROR, std::to_string(response->getStatus()),
                        response->getStatusDescription());
        // The agent's reason for refusing the job is the one its build shows.
        const Utils::Build::BuildJobItems& items = job->getBuildJobItems();
        // The item after the first is taken as the compile item. With no items, or no next item,
        // the refusal is only logged.
        if (!items.empty() && items.front()->getNextBuildJobItem())
            items.front()->getNextBuildJobItem()->setBuildOutput(response->getStatusDescription());
    }
    QUARN_LOG_DEBUG(Texts::SUBMIT_TOOK, job->getCppFile(), secondsOf(stopwatch));
    return success;
}

bool AgentClient::sendBuildJobProgress(Utils::MsgStreamSocket& socket, const Utils::Build::BuildJobPtr& job,
                                       const Utils::Build::BuildJobItemPtr& item)
{
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    std::string argsHash;
    std::string fileHash;
    // Only the pre-processing and compile item types carry hashes. Any other item sends its status
    // with both hashes empty.
    if (auto preProcessing = std::dynamic_pointer_cast<Utils::Build::BuildJobItemMSVSCPPpreProc>(item))
    {
        argsHash = preProcessing->getClExeArgsHash();
        fileHash = preProcessing->getPreProcFileHash();
    }
    else if (auto compile = std::dynamic_pointer_cast<Utils::Build::BuildJobItemMSVSCPP>(item))
    {
        argsHash = compile->getClExeArgsHash();
        fileHash = compile->getPreProcFileHash();
    }
    const MsgBuildJobProgress message(job->getUuid(), item->getUuid(), item->getBuildStatus(), argsHash,
                                      fileHash);
    bool sent = false;
    {
        // Only the send is bounded, and no answer is read. The deadline ends with this block, so
        // the socket's own time-outs come back afterwards.
        Utils::SocketDeadline deadline(*socket.getSocket(), handshakeTimeout(config));
        try
        {
            sent = socket.sendMessage(message.toString());
        }
        catch (const Poco::Exception&)
        {
            sent = false;
        }
        // A send that went through only after the bound had expired still counts as a failure.
        sent = sent && !deadline.expired();
    }
    if (!sent)
    {
        QUARN_LOG_ERROR(Texts::PROGRESS_FAILED, item->getName());
        return false;
    }
    QUARN_LOG_DEBUG(Texts::PROGRESS_TOOK, item->getName(), secondsOf(stopwatch));
    return true;
}
bool AgentClient::checkAgent()
{
    // checkMutex lets only one check run at a time. Once the agent is lost, calls return false at
    // once without sending anything.
    Poco::FastMutex::ScopedLock check(checkMutex);
    if (agentLost)
        return false;
    std::shared_ptr<Utils::MsgStreamSocket> socket;
    bool sent = false;
    {
        // The cancelling thread sends on the main connection under this lock too.
        Poco::Mutex::ScopedLock lock(resourceMutex);
        socket = mainSocket;
        try
        {
            sent = socket && socket->sendMessage(MsgClusterInfo().toString());
        }
        catch (const Poco::Exception&)
        {
            sent = false;
        }
    }
    std::unique_ptr<MsgClusterInfoResponse> response;
    std::string reply;
    if (sent && answeredWithin(*socket, handshakeTimeout(config),
                               [&socket, &reply] { return socket->receiveMessage(reply, true); }))
        response = MsgCreator::createAs<MsgClusterInfoResponse>(reply);
    // Any answer that parses as a ClusterInfoResponse counts as alive, whatever its status; its
    // scheduler information is not stored.
    if (response)
        return true;
    // No socket, a failed send, or no parsable answer in time all lose the agent.
    loseAgent();
    return false;
}

void AgentClient::loseAgent()
{
    // exchange makes only the first caller log and close. Later calls, from any thread, return at
    // once.
    if (agentLost.exchange(true))
        return;
    QUARN_LOG_WARNING(Texts::AGENT_LOST, agentAddress, agentPort);
    Poco::Mutex::ScopedLock lock(resourceMutex);
    // The main socket is closed but not reset, so later users of mainSocket fail on a closed
    // connection instead of finding no socket.
    if (mainSocket)
        Utils::closeSocket(*mainSocket->getSocket());
    // The job connections are closed under the same lock that guards the job map, so each blocked
    // exchange on them ends.
    for (const auto& entry : buildJobs)
        if (std::shared_ptr<Utils::MsgStreamSocket> socket = entry.second->getJobConnection())
            Utils::closeSocket(*socket->getSocket());
    // The loop's next pass moves the jobs that wait for pre-processing to their workers.
    wakeJobLoop();
}
} // namespace Quarn::Hook
