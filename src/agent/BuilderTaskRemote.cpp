#include "agent/BuilderTaskRemote.h"

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/JobItemWalk.h"
#include "agent/OwnObjectCopy.h"
#include "agent/SessionInput.h"
#include "platform/DiskSpace.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/JobItemState.h"
#include "utils/Build/ObjectFileCheck.h"
#include "utils/Cache.h"
#include "utils/CacheEntry.h"
#include "utils/CacheObjectDigest.h"
#include "utils/ClientHandshake.h"
#include "utils/Config.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"
#include "utils/LockOrder.h"
#include "utils/LoggedPath.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/PeerText.h"
#include "utils/ProgramVersion.h"
#include "utils/Socket.h"
#include "utils/SocketDeadline.h"
#include "utils/StringUtils.h"

#include <Poco/File.h>
#include <Poco/Net/NetException.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <limits>
#include <map>
#include <unistd.h>
#include <utility>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;
using namespace Utils::Messages;

namespace
{
// Closes the input opened for a send however the send ends.
struct InputDescriptorEnd
{
    int& fd;
    ~InputDescriptorEnd()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Connection attempts to the other agent, all within the exchange bound.
constexpr int CONNECT_ATTEMPTS = 3;
// The largest object file another agent may send.
constexpr Poco::UInt64 MAX_OUTPUT_FILE_SIZE = Poco::UInt64(4) * 1024 * 1024 * 1024;

std::mutex outputMutex;

// When each other agent (by its address) last answered a check, and how many
// input files are on their way to it now.
std::mutex checksMutex;
std::map<std::string, Poco::Timestamp> lastAnsweredChecks;
std::map<std::string, int> transfersUnderWay;

// An input file on its way to the agent at `key`: a send that stalls fails on
// its own (BuilderTaskRemote::whileProgressing), so while one is under way the
// agent is taking bytes, and a check of it counts as answered. A send that
// ended whole counts as an answer too.
class TransferUnderWay
{
public:
    explicit TransferUnderWay(std::string agentKey) : key(std::move(agentKey))
    {
        LockOrder lockOrder(LockOrder::Leaf);
        std::lock_guard<std::mutex> lock(checksMutex);
        ++transfersUnderWay[key];
    }
    ~TransferUnderWay()
    {
        LockOrder lockOrder(LockOrder::Leaf);
        std::lock_guard<std::mutex> lock(checksMutex);
        if (--transfersUnderWay[key] <= 0)
            transfersUnderWay.erase(key);
        if (whole)
            lastAnsweredChecks[key].update();
    }
    TransferUnderWay(const TransferUnderWay&) = delete;
    TransferUnderWay& operator=(const TransferUnderWay&) = delete;
    void ended() { whole = true; }

private:
    std::string key;
    bool whole = false;
};

std::string checkKeyOf(const Utils::AgentIdentifier& agent)
{
    return agent.getListenIpAddress() + ':' + std::to_string(agent.getListenIpPort());
}

double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

// Connects within the bound, and within the cluster's connect bound, trying
// up to CONNECT_ATTEMPTS times: a peer this machine cannot reach costs a job
// no more than that.
bool connectWithin(const Poco::Net::SocketAddress& address, Poco::Net::StreamSocket& socket,
                   const Poco::Timespan& exchangeBound)
{
    const Poco::Timespan bound =
        std::min(exchangeBound, Poco::Timespan(Utils::SocketConstants::clusterConnectBoundSeconds, 0));
    const Poco::Timestamp start;
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt)
    {
        const Poco::Timespan left = bound - Poco::Timespan(start.elapsed());
        if (left <= Poco::Timespan(0))
            break;
        if (Utils::connectSocket(address, socket, 1, true, left))
            return true;
    }
    return false;
}

// The item's input file (or name) as a log line shows it: the name a build or
// a peer chose.
std::string inputFileOf(const BuildJobItemPtr& item)
{
    auto compile = asCompileItem(item);
    return compile ? Utils::escapedPathForLog(compile->getInputFile())
                   : Utils::escapedForLog(item->getName());
}

// The source name the other agent sent, as a log line may show it.
std::string peerNameOf(const MsgBuildJobResult& result)
{
    return Utils::escapedForLog(result.getSourceFileName(), Texts::LOGGED_NAME_BYTES);
}

// What must stay free beside a received object.
constexpr Poco::UInt64 kFreeSpaceMargin = 16ull << 20;
} // namespace

BuilderTaskRemote::BuilderTaskRemote(Builder& owner, const BuildJobPtr& buildJob,
                                     const BuildJobItemPtr& buildItem)
    : Poco::Task(Texts::REMOTE_TASK_NAME_PREFIX + buildJob->getUuid()), builder(owner), job(buildJob),
      item(buildItem), remoteAgent(buildJob->getAssignedAgent()),
      host(Utils::escapedForLog(remoteAgent.getHostname()))
{
    clusterSecretKey =
        Utils::getConfigString(builder.getConfiguration(), Utils::Texts::KEY_CLUSTER_SECRET_KEY);
    exchangeBound = Utils::handshakeTimeout(builder.getConfiguration());
}

BuilderTaskRemote::~BuilderTaskRemote()
{
    QUARN_LOG_DEBUG(Texts::REMOTE_DESTRUCTOR_STARTING, Utils::escapedForLog(job->getCppFile()));
    closeConnection();
    QUARN_LOG_DEBUG(Texts::REMOTE_DESTRUCTOR_FINISHED, Utils::escapedForLog(job->getCppFile()));
}

void BuilderTaskRemote::closeConnection()
{
    LockOrder lockOrder(LockOrder::Leaf);
    std::lock_guard<std::mutex> lock(socketMutex);
    if (!msgSocket)
        return;
    Utils::closeSocket(*msgSocket->getSocket());
    msgSocket.reset();
}

void BuilderTaskRemote::cancel()
{
    Poco::Task::cancel();
    LockOrder lockOrder(LockOrder::Leaf);
    std::lock_guard<std::mutex> lock(socketMutex);
    if (!msgSocket)
        return;
    try
    {
        msgSocket->getSocket()->shutdown();
    }
    catch (const Poco::Exception&)
    {
        // not connected (yet): nothing to end
    }
}

bool BuilderTaskRemote::isItemBeingCancelled() const
{
    return isBeingCancelled(item);
}

bool BuilderTaskRemote::within(const Poco::Timestamp& start, const std::function<void()>& exchange)
{
    const Poco::Timespan left = exchangeBound - Poco::Timespan(start.elapsed());
    bool expired = false;
    {
        Utils::SocketDeadline deadline(*msgSocket->getSocket(),
                                       left > Poco::Timespan(0) ? left : Poco::Timespan(0));
        exchange();
        expired = deadline.expired();
    }
    if (expired)
        QUARN_LOG_ERROR(Texts::REMOTE_EXCHANGE_TIMED_OUT, host,
                        static_cast<double>(exchangeBound.totalMilliseconds()) / 1000.0,
                        Utils::escapedForLog(job->getCppFile()));
    return !expired;
}

void BuilderTaskRemote::runTask()
{
    if (isCancelled())
        return;
    try
    {
        const BuildEnvironmentPtr environment =
            builder.getBuildEnvironmentManager()->getBuildEnvironment(job->getToolset());
        if (!environment)
        {
            const std::string text = Poco::format(std::string(Texts::NO_BUILD_ENVIRONMENT),
                                                  job->getVisualStudioName(), job->getTargetArchitecture(),
                                                  job->getVCToolsVersion(), job->getWindowsSDKVersion());
            writeFinalResult(Failed, 1, text);
            QUARN_LOG_ERROR(Texts::NO_BUILD_ENVIRONMENT, Utils::escapedForLog(job->getVisualStudioName()),
                            Utils::escapedForLog(job->getTargetArchitecture()),
                            Utils::escapedForLog(job->getVCToolsVersion()),
                            Utils::escapedForLog(job->getWindowsSDKVersion()));
        }
        else if (!asCompileItem(item))
        {
            // Only a compile item goes to another agent: any other ends at once.
            QUARN_LOG_WARNING(Texts::UNEXPECTED_BUILD_TYPE, item->getTypeId());
            builder.endItemThatIsNoCompile(*job, *item);
        }
        else
        {
            builder.countHandOver(item->getUuid());
            keyComputedHere =
                CompileCacheKey::keyForCompile(builder.getBuildEnvironmentManager().get(), *job,
                                               *asCompileItem(item), WithoutKeyHere::DropCarried);
            if (connectToRemoteAgent())
                buildOnRemoteAgent(environment);
            else if (!cancelled())
                handOverFailed();
            closeConnection();
        }
    }
    catch (...)
    {
        QUARN_LOG_CURRENT_EXCEPTION(Utils::kQuotedPeerExceptionTexts, Texts::REMOTE_TASK_ERROR);
        handOverFailed();
    }
    QUARN_LOG_DEBUG(Texts::REMOTE_FINISHED, Utils::escapedForLog(job->getCppFile()));
    builder.broadcastBuildJobTrackers();
    builder.broadcastBuildJobsUpdated();
}

bool BuilderTaskRemote::connectToRemoteAgent()
{
    const std::string address = remoteAgent.getListenIpAddress();
    const unsigned port = remoteAgent.getListenIpPort();
    const Poco::Net::SocketAddress socketAddress(Poco::Net::IPAddress::IPv4, address,
                                                 static_cast<Poco::UInt16>(port));
    QUARN_LOG_INFO(Texts::REMOTE_CONNECTING, host, address, port, Utils::escapedForLog(job->getCppFile()));
    const Poco::Timestamp start;
    // Connected apart from msgSocket: a cancellation shuts msgSocket down meanwhile.
    Poco::Net::StreamSocket connection;
    if (!connectWithin(socketAddress, connection, exchangeBound))
    {
        QUARN_LOG_ERROR(Texts::REMOTE_CONNECT_FAILED, host, address, port);
        Utils::closeSocket(connection);
        unreachable = true;
        return false;
    }
    {
        LockOrder lockOrder(LockOrder::Leaf);
        std::lock_guard<std::mutex> lock(socketMutex);
        msgSocket = std::make_unique<Utils::MsgStreamSocket>();
        *msgSocket->getSocket() = connection;
    }
    // A cancellation that came before the connection was in place shut nothing down.
    if (isCancelled() || isItemBeingCancelled())
        return false;
    Utils::applySocketOptions(*msgSocket->getSocket(), builder.getConfiguration());
    bool accepted = false;
    if (!within(start, [&] { accepted = handshake(); }) || !accepted)
        return false;
    Poco::Net::StreamSocket& socket = *msgSocket->getSocket();
    QUARN_LOG_TRACE(Texts::REMOTE_SOCKET_OPTIONS, host, socket.getSendBufferSize(),
                    socket.getReceiveBufferSize(),
                    static_cast<int>(socket.getReceiveTimeout().totalSeconds()));
    QUARN_LOG_DEBUG(Texts::REMOTE_CONNECTED, host, address, port);
    return true;
}

bool BuilderTaskRemote::handshake()
{
    if (!msgSocket)
        return false;
    const Utils::ClientHandshakeResult result = Utils::clientHandshake(
        *msgSocket, {clusterSecretKey, Texts::COMPONENT_NAME, Utils::programVersion(), ""});
    if (result.refused())
        QUARN_LOG_ERROR(Texts::REMOTE_HANDSHAKE_ERROR, Utils::escapedForLog(result.description),
                        static_cast<unsigned>(result.status));
    return result.accepted();
}

bool BuilderTaskRemote::cancelled()
{
    if (!isBeingCancelled(item))
        return false;
    QUARN_LOG_INFO(Texts::REMOTE_CANCELLED, inputFileOf(item), host);
    return true;
}

bool BuilderTaskRemote::buildOnRemoteAgent(const BuildEnvironmentPtr& environment)
{
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    bool remoteCacheHit = false;
    int exitStatus = -1;
    try
    {
        exitStatus = converse(environment, remoteCacheHit);
    }
    catch (const Poco::Net::InvalidSocketException&)
    {
        QUARN_LOG_ERROR(Texts::REMOTE_INVALID_SOCKET, inputFileOf(item), host);
        handOverFailed();
        return false;
    }
    if (exitStatus == -2)
        return false; // cancelled: the item stays as it is
    QUARN_LOG_INFO(Texts::REMOTE_DONE, host, Utils::escapedForLog(job->getCppFile()),
                   exitStatus == -1 ? 1 : exitStatus, remoteCacheHit, seconds(stopwatch));
    return exitStatus == 0;
}

BuildJobPtr BuilderTaskRemote::makeRequestJob() const
{
    return JobItemState::handOverCopy(*job, *item);
}

// -2: cancelled; -1: no result written (rescheduled); otherwise the exit status written.
int BuilderTaskRemote::converse(const BuildEnvironmentPtr& environment, bool& remoteCacheHit)
{
    if (!msgSocket || cancelled())
        return msgSocket ? -2 : -1;
    auto compile = asCompileItem(item);
    VCVarsMap variables;
    if (environment->getVCVars(compile->getTargetArchitecture(), compile->getVCToolsVersion(),
                               compile->getWindowsSDKVersion(), variables))
        builder.writeEnvironmentFile(job, variables);
    if (cancelled())
        return -2;
    const BuildJobPtr request = makeRequestJob();
    if (cancelled())
        return -2;

    QUARN_LOG_DEBUG(Texts::REMOTE_CACHE_CHECK, host, Utils::escapedForLog(job->getCppFile()));
    std::string reply;
    bool answered = false;
    if (!within(Poco::Timestamp(), [&]
                { answered = msgSocket->sendAndReceive(MsgBuildJobCacheCheck(request).toString(), reply); }))
        return giveUp();
    if (answered)
    {
        if (cancelled())
            return -2;
        if (auto answer = MsgCreator::createAs<MsgBuildJobCacheCheckResponse>(reply))
            remoteCacheHit = answer->getCacheHit();
    }
    if (cancelled())
        return -2;
    bool sent = remoteCacheHit;
    Poco::Stopwatch handOver;
    handOver.start();
    if (!remoteCacheHit && (!whileProgressing([&] { sent = sendInputFileOf(*request); }) || !sent))
        return slowerThanHere || inputRefused ? buildHereInstead() : giveUp();
    if (cancelled())
        return -2;
    bool submitted = false;
    if (!within(Poco::Timestamp(), [&] { submitted = submit(request); }) || !submitted)
        return giveUp();
    // The other agent answered the submission once the whole input was in
    // (a send long enough to be measured on its way was).
    if (!remoteCacheHit && !linkRateNoted)
        builder.noteInputSent(remoteAgent.getUuid(), inputBytesSent, seconds(handOver));
    if (cancelled())
        return -2;
    std::unique_ptr<MsgBuildJobResult> result = waitForResult(*request);
    if (!result)
        return cancelled() ? -2 : -1;
    if (cancelled())
        return -2;
    return recordResult(*result);
}

int BuilderTaskRemote::giveUp()
{
    if (cancelled())
        return -2;
    handOverFailed();
    return -1;
}

bool BuilderTaskRemote::whileProgressing(const std::function<void()>& transfer)
{
    Poco::Net::StreamSocket& socket = *msgSocket->getSocket();
    const Poco::Timespan whole(builder.getRemoteBuildResultTimeoutSeconds(), 0);
    bool expired = false;
    try
    {
        const Poco::Timespan previous = socket.getSendTimeout();
        // Each send must move bytes within the exchange bound; the whole
        // transfer may take as long as a result may.
        socket.setSendTimeout(exchangeBound);
        {
            Utils::SocketDeadline deadline(socket, whole);
            transfer();
            expired = deadline.expired();
        }
        socket.setSendTimeout(previous);
    }
    catch (const Poco::Exception&)
    {
        // The socket is gone (a cancellation): the transfer's own answer tells.
    }
    if (expired)
        QUARN_LOG_ERROR(Texts::REMOTE_EXCHANGE_TIMED_OUT, host,
                        static_cast<double>(whole.totalMilliseconds()) / 1000.0,
                        Utils::escapedForLog(job->getCppFile()));
    return !expired;
}

bool BuilderTaskRemote::sendInputFileOf(const BuildJob& request)
{
    auto compile = asCompileItem(item);
    const std::string path = compile->getInputFileNamePath();
    // Opened once, in its session folder, only as a file of the session's
    // account (openSessionInput): what is not is built here, where its copy
    // is refused the same way and its hook builds the source itself.
    unsigned long long bytes = 0;
    inputDescriptor = openSessionInput(builder.getTemporaryWorkPath(), path, ~0ull, bytes);
    if (inputDescriptor < 0)
    {
        const int error = errno;
        QUARN_LOG_WARNING(Texts::REMOTE_INPUT_NOT_SENT_REFUSED, Utils::escapedForLog(item->getName()),
                          sessionInputRefusal(path, error, ~0ull));
        inputRefused = true;
        return false;
    }
    const InputDescriptorEnd end{inputDescriptor};
    const Poco::UInt64 size = bytes;
    const std::string sessionDirectory =
        getSubDirectoryPath(job->getBuildOutputPath(), job->getSessionUuid());
    const std::string relative = Utils::replaceAll(path, sessionDirectory, "");
    QUARN_LOG_DEBUG(Texts::REMOTE_INPUT_FILE, host, Utils::escapedForLog(job->getCppFile()));
    MsgBuildJobSendInputFile announcement(request.getSessionUuid(), request.getUuid(),
                                          compile->getInputFile(), relative, size);
    if (msgSocket->sendMessage(announcement.toString()) && sendInputFile(size))
        return true;
    if (slowerThanHere)
        return false;
    QUARN_LOG_ERROR(Texts::REMOTE_INPUT_FILE_FAILED, Utils::escapedPathForLog(compile->getInputFile()), host);
    handOverFailed();
    return false;
}

bool BuilderTaskRemote::sendIsWorthIt(Poco::UInt64 size, Poco::Int64 sent, double elapsed)
{
    if (elapsed < kSendWindowStartSeconds || sent <= 0)
        return true;
    if (windowStartSeconds < 0.0)
    {
        windowStartSeconds = elapsed;
        windowStartBytes = sent;
        return true;
    }
    const double windowSeconds = elapsed - windowStartSeconds;
    if (windowSeconds < kSendWindowSeconds)
        return true;
    const Poco::UInt64 windowBytes =
        static_cast<Poco::UInt64>(std::max<Poco::Int64>(0, sent - windowStartBytes));
    const double rate = static_cast<double>(windowBytes) / windowSeconds;
    const double left = static_cast<double>(size) - static_cast<double>(sent);
    const double leftSeconds = rate > 0.0 ? left / rate : std::numeric_limits<double>::infinity();
    const double compileRate = builder.getHandOverCosts().rates(Poco::Timestamp()).compileBytesPerSecond;
    const double hereSeconds = compileRate > 0.0 ? static_cast<double>(size) / compileRate : 0.0;
    const bool freeSlotHere = builder.hasFreeCompileSlot();
    const bool slower = freeSlotHere ? leftSeconds > kMostSendSecondsBesideFreeSlot
                                     : compileRate > 0.0 && leftSeconds > hereSeconds;
    if (!slower)
    {
        // The link's rate from the first bytes, so that the scheduler weighs
        // the next job by it before this send ends.
        if (!linkRateNoted)
            builder.noteInputSent(remoteAgent.getUuid(), windowBytes, windowSeconds);
        linkRateNoted = true;
        return true;
    }
    if (freeSlotHere)
        QUARN_LOG_WARNING(Texts::REMOTE_INPUT_SLOW_BESIDE_FREE_SLOT, Utils::escapedForLog(item->getName()),
                          host, leftSeconds, elapsed);
    else
        QUARN_LOG_WARNING(Texts::REMOTE_INPUT_SLOWER_THAN_HERE, Utils::escapedForLog(item->getName()), host,
                          leftSeconds, elapsed, hereSeconds);
    // The rate it travels at now, so that the scheduler weighs the next job by it.
    builder.noteInputSent(remoteAgent.getUuid(), windowBytes, windowSeconds, true);
    linkRateNoted = true;
    slowerThanHere = true;
    return false;
}

int BuilderTaskRemote::buildHereInstead()
{
    // The other agent sees its input end short and drops it.
    closeConnection();
    if (cancelled())
        return -2;
    keepForLocalBuild();
    return -1;
}

bool BuilderTaskRemote::sendInputFile(Poco::UInt64 expectedSize)
{
    auto compile = asCompileItem(item);
    const std::string path = compile->getInputFileNamePath();
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    QUARN_LOG_DEBUG(Texts::REMOTE_SENDING_INPUT, Utils::escapedPathForLog(path),
                    Utils::escapedForLog(item->getName()), host);
    TransferUnderWay underWay(checkKeyOf(remoteAgent));
    const auto goOn = [&](Poco::Int64 sentSoFar)
    { return sendIsWorthIt(expectedSize, sentSoFar, seconds(stopwatch)); };
    const Poco::Int64 sent = inputDescriptor >= 0
                                 ? Utils::sendOpenFile(*msgSocket->getSocket(), inputDescriptor, path, goOn)
                                 : Utils::sendFile(*msgSocket->getSocket(), path, goOn);
    if (slowerThanHere)
        return false;
    if (sent < 0 || static_cast<Poco::UInt64>(sent) != expectedSize)
    {
        QUARN_LOG_ERROR(Texts::REMOTE_INPUT_NOT_SENT, Utils::escapedForLog(item->getName()));
        handOverFailed();
        return false;
    }
    underWay.ended();
    inputBytesSent = expectedSize;
    QUARN_LOG_DEBUG(Texts::REMOTE_INPUT_SENT, Utils::escapedPathForLog(path),
                    Utils::escapedForLog(item->getName()), host, seconds(stopwatch));
    return true;
}

bool BuilderTaskRemote::submit(const BuildJobPtr& request)
{
    const std::string input = inputFileOf(item);
    QUARN_LOG_DEBUG(Texts::REMOTE_SUBMITTING, host, Utils::escapedForLog(job->getCppFile()));
    std::string reply;
    if (!msgSocket->sendAndReceive(MsgBuildJobSubmit(request).toString(), reply))
    {
        QUARN_LOG_ERROR(Texts::REMOTE_SUBMIT_FAILED, input, host);
        handOverFailed();
        return false;
    }
    auto response = MsgCreator::createAs<MsgBuildJobSubmitResponse>(reply);
    if (!response)
    {
        QUARN_LOG_ERROR(Texts::REMOTE_SUBMIT_NO_RESPONSE, input, host);
        handOverFailed();
        return false;
    }
    if (response->getStatus() == MsgBuildJobSubmitResponse::StatusBuildOnInitiatingAgent)
    {
        QUARN_LOG_WARNING(Texts::REMOTE_BUILDING_HERE, host, input,
                          Utils::escapedForLog(response->getStatusDescription(), Texts::LOGGED_OUTPUT_BYTES));
        keepForLocalBuild();
        return false;
    }
    if (response->getStatus() != 0)
    {
        QUARN_LOG_ERROR(Texts::REMOTE_SUBMIT_REFUSED, input, host,
                        static_cast<unsigned>(response->getStatus()),
                        Utils::escapedForLog(response->getStatusDescription(), Texts::LOGGED_OUTPUT_BYTES));
        handOverFailed();
        return false;
    }
    return true;
}

void BuilderTaskRemote::keepForLocalBuild()
{
    if (resultWritten)
        return;
    // The decision goes back to the scheduler before the job is this agent's.
    builder.giveBackDecision(*job, item);
    // A cancellation that came first stands: the item is not built here.
    builtHere = JobItemState::apply(
        *item, job.get(),
        JobItemChange::toAgent(JobItemEvent::HandBackHere, builder.getContext().thisAgent()));
}

std::unique_ptr<MsgBuildJobResult> BuilderTaskRemote::waitForResult(const BuildJob& request)
{
    const BuildJobItemPtr requestItem = request.getBuildJobItems().front();
    const std::string message =
        MsgBuildJobWaitForResult(request.getUuid(), requestItem->getUuid()).toString();
    std::string reply;
    std::unique_ptr<MsgBuildJobResult> result;
    bool sent = false;
    if (!within(Poco::Timestamp(), [&] { sent = msgSocket->sendMessage(message); }) || !sent ||
        !waitForResultToBegin())
    {
        if (!isItemBeingCancelled())
            handOverFailed();
        return nullptr;
    }
    // Once it began, the whole message comes within the bound, however it drips.
    bool received = false;
    if (within(Poco::Timestamp(), [&] { received = msgSocket->receiveMessage(reply); }) && received)
        result = MsgCreator::createAs<MsgBuildJobResult>(reply);
    // A result of another job is no answer.
    if (!result || result->getUuid() != request.getUuid() ||
        result->getBuildJobItemUuid() != requestItem->getUuid())
    {
        // A cancellation shuts the connection down: no failure of the other agent.
        if (!isItemBeingCancelled())
        {
            QUARN_LOG_ERROR(Texts::REMOTE_NO_RESULT, inputFileOf(item), host);
            handOverFailed();
        }
        return nullptr;
    }
    // Another machine's output reaches consoles and logs: nothing in it may
    // drive a terminal, and the hook gets no more of it than of a compile here.
    result->setOutput(Utils::boundedPart(Utils::withoutControlCharacters(result->getOutput()),
                                         Utils::Build::BuildProcessInfo::kOutputKeptBytes));
    const std::string shown = Utils::boundedPart(result->getOutput(), Texts::LOGGED_OUTPUT_BYTES);
    QUARN_LOG_DEBUG(Texts::REMOTE_RESULT, peerNameOf(*result), static_cast<int>(result->getExitStatus()),
                    std::string(result->getCacheHit() ? "hit" : "miss"), shown,
                    Utils::escapedForLog(result->getSenderHostName(), Texts::LOGGED_NAME_BYTES));
    {
        LockOrder lockOrder(LockOrder::Leaf);
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << shown << "\r\n" << std::flush;
    }
    item->setBuildDuration(result->getDuration());
    return result;
}

bool BuilderTaskRemote::waitForResultToBegin()
{
    const int limitSeconds = builder.getRemoteBuildResultTimeoutSeconds();
    const Poco::Timestamp start;
    const Poco::Timespan check(kCheckSeconds, 0);
    Poco::Net::StreamSocket& socket = *msgSocket->getSocket();
    for (;;)
    {
        const Poco::Timespan left = Poco::Timespan(limitSeconds, 0) - Poco::Timespan(start.elapsed());
        if (left <= Poco::Timespan(0))
        {
            QUARN_LOG_ERROR(Texts::REMOTE_RESULT_TIMED_OUT, host, Utils::escapedForLog(job->getCppFile()),
                            limitSeconds);
            return false;
        }
        // A cancellation shuts the socket down, which makes it readable at once;
        // a message read with the last one is already here.
        if (msgSocket->holdsUnreadBytes() ||
            socket.poll(std::min(left, check),
                        Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
            return !isItemBeingCancelled();
        if (isCancelled() || isItemBeingCancelled())
            return false;
        if (!remoteAgentAnswers())
        {
            QUARN_LOG_ERROR(Texts::REMOTE_NOT_ANSWERING, host,
                            static_cast<double>(exchangeBound.totalMilliseconds()) / 1000.0,
                            Utils::escapedForLog(job->getCppFile()));
            unreachable = true;
            return false;
        }
    }
}

bool BuilderTaskRemote::remoteAgentAnswers()
{
    const std::string address = remoteAgent.getListenIpAddress();
    const unsigned port = remoteAgent.getListenIpPort();
    const std::string key = checkKeyOf(remoteAgent);
    {
        LockOrder lockOrder(LockOrder::Leaf);
        std::lock_guard<std::mutex> lock(checksMutex);
        // A link busy with input files may hold a check's handshake back.
        if (transfersUnderWay.count(key) != 0)
            return true;
        auto last = lastAnsweredChecks.find(key);
        if (last != lastAnsweredChecks.end() &&
            !last->second.isElapsed(Poco::Timespan(kCheckSeconds, 0).totalMicroseconds()))
            return true;
    }
    const Poco::Timestamp start;
    Poco::Net::StreamSocket connection;
    const Poco::Net::SocketAddress socketAddress(Poco::Net::IPAddress::IPv4, address,
                                                 static_cast<Poco::UInt16>(port));
    bool answered = false;
    if (connectWithin(socketAddress, connection, exchangeBound))
    {
        Utils::MsgStreamSocket check;
        *check.getSocket() = connection;
        const Poco::Timespan left = exchangeBound - Poco::Timespan(start.elapsed());
        Utils::SocketDeadline deadline(connection, left > Poco::Timespan(0) ? left : Poco::Timespan(0));
        try
        {
            answered = Utils::clientHandshake(
                           check, {clusterSecretKey, Texts::COMPONENT_NAME, Utils::programVersion(), ""})
                           .accepted();
        }
        catch (const Poco::Exception&)
        {
            answered = false;
        }
        answered = answered && !deadline.expired();
    }
    Utils::closeSocket(connection);
    if (answered)
    {
        LockOrder lockOrder(LockOrder::Leaf);
        std::lock_guard<std::mutex> lock(checksMutex);
        lastAnsweredChecks[key].update();
    }
    return answered;
}

int BuilderTaskRemote::recordResult(const MsgBuildJobResult& result)
{
    const int exitStatus = result.getExitStatus();
    if (exitStatus == MsgBuildJobResult::ExitStatusBuildOnInitiatingAgent)
    {
        QUARN_LOG_WARNING(Texts::REMOTE_BUILDING_HERE, host, inputFileOf(item),
                          Utils::boundedPart(Utils::withoutControlCharacters(result.getOutput()),
                                             Texts::LOGGED_OUTPUT_BYTES));
        keepForLocalBuild();
        return exitStatus;
    }
    if (exitStatus != 0)
    {
        // Another machine's failure is never the source's: a compile here decides.
        if (result.getAgentStopping())
        {
            QUARN_LOG_WARNING(Texts::REMOTE_AGENT_STOPPING, host, Utils::escapedForLog(job->getCppFile()));
            handOverFailed();
        }
        else
        {
            QUARN_LOG_WARNING(Texts::REMOTE_COMPILE_FAILED, host, Utils::escapedForLog(job->getCppFile()),
                              exitStatus);
            // The failure is the other machine's until the compile here says
            // otherwise: told to the scheduler at once, whether or not this
            // machine compiled lately, so that a broken agent is left out
            // before it took every job.
            builder.reportHandOver(remoteAgent.getUuid(), false, false, true);
            builder.confirmRemoteFailure(item->getUuid(), remoteAgent.getUuid());
            keepForLocalBuild();
        }
        return -1;
    }
    if (cancelled())
        return -2;
    if (!receiveOutputFile(result))
    {
        QUARN_LOG_ERROR(Texts::REMOTE_RESULT_FILE_FAILED, inputFileOf(item), host);
        handOverFailed();
        return -1;
    }
    QUARN_LOG_DEBUG(Texts::REMOTE_RESULT_FILE_OK, peerNameOf(result),
                    Utils::escapedForLog(result.getSenderHostName(), Texts::LOGGED_NAME_BYTES));
    if (cancelled())
        return -2;
    // In the cache before the result shows, so that a waiter that sees the
    // result finds the entry; filed from this agent's own copy, the one it
    // checked, before a copy of it is given to the hook.
    addToCache(result);
    const std::string notGiven = giveObjectToHook();
    receivedObject.reset();
    if (!notGiven.empty())
    {
        writeFinalResult(Failed, 1, notGiven);
        return 1;
    }
    item->setCacheHit(result.getCacheHit());
    writeFinalResult(Succeeded, 0, result.getOutput());
    if (result.getCacheHit())
        builder.noteServedFromCache(*job, item);
    builder.reportHandOver(remoteAgent.getUuid(), true);
    return 0;
}

void BuilderTaskRemote::writeFinalResult(BuildStatus status, int exitCode, const std::string& output)
{
    resultWritten = true;
    // A cancellation that came first stands.
    JobItemState::apply(
        *item, job.get(),
        JobItemChange::withResult(status == Succeeded ? JobItemEvent::Succeed : JobItemEvent::Fail, exitCode,
                                  output));
}

void BuilderTaskRemote::addToCache(const MsgBuildJobResult& result)
{
    auto compile = asCompileItem(item);
    const std::string argsHash = keyComputedHere.clExeArgsHash;
    const std::string fileHash = keyComputedHere.preProcFileHash;
    if (Utils::makeCacheKey(argsHash, fileHash).empty())
        return;
    // Cached under the key computed here, and only when the result names it.
    if (result.getBuildEnvHash() != argsHash || result.getPreProcFileHash() != fileHash)
    {
        QUARN_LOG_WARNING(Texts::REMOTE_NOT_CACHED, Utils::escapedForLog(item->getName()),
                          Utils::escapedForLog(result.getBuildEnvHash()),
                          Utils::escapedForLog(result.getPreProcFileHash()));
        return;
    }
    if (!CompileCacheKey::inputStillHashed(*compile, keyComputedHere))
        return;
    Utils::Cache& cache = Utils::Cache::instance();
    const std::string agentUuid = builder.getContext().thisAgent().getUuid();
    if (!cache.isEnabled() || cache.getEntry(argsHash, fileHash, agentUuid))
        return;
    cache.addEntry(argsHash, fileHash, item->getName(), receivedObject->path(), result.getOutput(),
                   agentUuid);
}

std::string BuilderTaskRemote::giveObjectToHook()
{
    const unsigned long long bound = objectBound();
    const std::string path = item->getOutputFileNamePath();
    const std::string why = receivedObject->giveTo(path, bound);
    if (why.empty())
        return why;
    const std::string text = Poco::format(std::string(Texts::OBJECT_NOT_GIVEN), item->getName(), path, why);
    QUARN_LOG_WARNING(Texts::OBJECT_NOT_GIVEN, Utils::escapedForLog(item->getName()),
                      Utils::escapedPathForLog(path), why);
    return text;
}

bool BuilderTaskRemote::receiveOutputFile(const MsgBuildJobResult& result)
{
    // The object goes to the item's output path in this agent's work directory;
    // the hook copies it to its "/Fo" path.
    const std::string path = item->getOutputFileNamePath();
    const Poco::UInt64 size = result.getOutputFileSize();
    if (Poco::File(path).exists())
        QUARN_LOG_WARNING(Texts::REMOTE_OUTPUT_OVERWRITING, Utils::escapedPathForLog(path), size,
                          peerNameOf(result));
    else
        QUARN_LOG_DEBUG(Texts::REMOTE_OUTPUT_RECEIVING, Utils::escapedPathForLog(path), size,
                        peerNameOf(result));
    if (!roomForObject(size))
    {
        QUARN_LOG_ERROR(Texts::REMOTE_OUTPUT_ERROR, peerNameOf(result));
        return false;
    }
    const MsgBuildJobResultAck ack(result);
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    // Received, checked and filed in a folder of this agent's own: nothing at
    // the object's name in the developer's session folder is ever read.
    receivedObject =
        std::make_unique<OwnObjectCopy>(builder.getTemporaryWorkPath(), builder.getMadeFolderRecord());
    if (!receivedObject->failure().empty())
    {
        QUARN_LOG_ERROR(Texts::REMOTE_OUTPUT_ERROR, peerNameOf(result));
        msgSocket->discardBytes(size);
        return false;
    }
    if (receivedObject->receive(*msgSocket, Poco::Path(path).getFileName(), size) != size)
    {
        QUARN_LOG_ERROR(Texts::REMOTE_OUTPUT_ERROR, peerNameOf(result));
        return false;
    }
    const std::string own = receivedObject->path();
    if (!matchesSendersDigest(result, own))
        return false;
    if (!Utils::Build::ObjectFileCheck::fileIsObjectOf(own, job->getTargetArchitecture()))
    {
        QUARN_LOG_ERROR(Texts::REMOTE_OUTPUT_NOT_OBJECT, Utils::escapedPathForLog(path), peerNameOf(result),
                        job->getTargetArchitecture());
        return false;
    }
    bool fileStep = Utils::waitUntilWritable(own);
    if (fileStep)
        QUARN_LOG_DEBUG(Texts::REMOTE_OUTPUT_OK, Utils::escapedPathForLog(path), peerNameOf(result),
                        seconds(stopwatch));
    else
        QUARN_LOG_ERROR(Texts::REMOTE_OUTPUT_UNREADABLE, Utils::escapedPathForLog(path), peerNameOf(result));
    // The file arrived whole: it is acknowledged, and the send decides.
    QUARN_LOG_DEBUG(Texts::REMOTE_ACK_SENT, Utils::escapedPathForLog(path), peerNameOf(result), 0);
    return msgSocket->sendMessage(ack.toString()) && fileStep;
}

unsigned long long BuilderTaskRemote::objectBound() const
{
    return std::min<unsigned long long>(builder.remoteCompileBounds().fileBytes, MAX_OUTPUT_FILE_SIZE);
}

bool BuilderTaskRemote::roomForObject(Poco::UInt64 size) const
{
    const unsigned long long bound = objectBound();
    if (size > bound)
    {
        QUARN_LOG_ERROR(Texts::REMOTE_OUTPUT_TOO_LARGE, host, inputFileOf(item),
                        static_cast<Poco::UInt64>(size), static_cast<Poco::UInt64>(bound));
        return false;
    }
    const std::string folder = Poco::Path(item->getOutputFileNamePath()).parent().toString();
    Poco::UInt64 available = 0;
    if (Platform::getDiskFreeSpace(folder, available) == 0 && available < size + kFreeSpaceMargin)
    {
        QUARN_LOG_ERROR(Texts::REMOTE_OUTPUT_NO_SPACE, host, inputFileOf(item),
                        static_cast<Poco::UInt64>(size), available);
        return false;
    }
    return true;
}

// Every agent sends the digest of the object it built, and no compile yields an
// empty object: a success without a digest, or with an empty object, is no
// object at all.
bool BuilderTaskRemote::matchesSendersDigest(const MsgBuildJobResult& result, const std::string& path)
{
    const std::string text = result.getOutputFileDigest();
    Utils::CacheObjectDigest digest;
    if (result.getOutputFileSize() > 0 &&
        Utils::CacheObjectDigest::fromText(text, result.getOutputFileSize(), digest) &&
        digest.matchesFile(path))
        return true;
    auto compile = asCompileItem(item);
    QUARN_LOG_WARNING(Texts::REMOTE_OUTPUT_DIGEST_MISMATCH, Utils::escapedPathForLog(path),
                      peerNameOf(result),
                      Utils::makeCacheKey(compile->getClExeArgsHash(), compile->getPreProcFileHash()),
                      Utils::escapedForLog(text));
    return false;
}

void BuilderTaskRemote::handOverFailed()
{
    // Once per hand-over: a failed exchange may be seen at several levels of the
    // conversation, and a second take-back could undo what came of the first.
    if (resultWritten || builtHere || handedBack || isBeingCancelled(item))
        return;
    handedBack = true;
    if (!builder.takeBackFailedHandOver(*job, item, remoteAgent.getUuid(), unreachable))
        builtHere = true;
}
} // namespace Quarn::Agent
