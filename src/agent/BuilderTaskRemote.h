#pragma once

// Has another agent build one compile item of a job of this agent: the job's
// assigned agent, to which the scheduler gave it. On one connection to that
// agent the task performs the handshake, asks whether the other agent's cache
// holds the result, sends the pre-processed file unless it does, submits a copy
// of the job holding that one item, waits for the result (at most
// builder.remote_build_result_timeout_seconds), receives the object file into
// the item's output path in this agent's work directory and acknowledges it.
// A successful result is added to this agent's cache. The connection with its
// handshake, each exchange before the wait for the result, and the result
// message once its first byte came, end within Utils::handshakeTimeout (a
// silent or dripping agent holds the item no longer). While it waits for the
// result, the task checks every kCheckSeconds that the other agent still
// answers a handshake on a new connection (or takes the bytes of an input file
// now), and gives the item up when it does not. The input file itself may take
// longer than the exchange bound while the link keeps taking its bytes. A hand-over that fails (no
// connection, a failed exchange, no result, a broken object, the agent stopping) goes through handOverFailed;
// a compile that failed there, or an agent that refuses the job for good (StatusBuildOnInitiatingAgent), has
// this agent build the item itself (keepForLocalBuild), so that only a compile here fails a source. An item
// that has its final result keeps it; an item being cancelled is left to its
// cancellation. At the end it wakes the Builder's waiters.

#include "agent/CompileCacheKey.h"
#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJob.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Task.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Quarn::Utils::Messages
{
class MsgBuildJobResult;
}

namespace Quarn::Agent
{
class Builder;
class OwnObjectCopy;

class BuilderTaskRemote : public Poco::Task
{
public:
    // Reads cluster_secret_key (a missing key throws).
    BuilderTaskRemote(Builder& builder, const Utils::Build::BuildJobPtr& job,
                      const Utils::Build::BuildJobItemPtr& item);
    ~BuilderTaskRemote() override;

    void runTask() override;
    // Also shuts the connection down, so that a wait for the other agent ends
    // at once (the Builder cancels every task when it stops, and the task of an
    // item whose build is cancelled).
    void cancel() override;
    // True when the task's item is being cancelled or was cancelled.
    bool isItemBeingCancelled() const;

    // True when connected and the handshake succeeded.
    virtual bool connectToRemoteAgent();
    virtual bool handshake();
    // True when the remote compilation ended with exit status 0 and its object
    // file arrived.
    virtual bool buildOnRemoteAgent(const Utils::Build::BuildEnvironmentPtr& environment);
    virtual bool sendInputFile(Poco::UInt64 expectedSize);
    virtual bool receiveOutputFile(const Utils::Messages::MsgBuildJobResult& result);
    // The largest object this agent takes from another: the bound of a file
    // its own confined compiles write (builder.compile_file_megabytes), so
    // that whatever it could build itself it takes built.
    unsigned long long objectBound() const;
    // Whether an object of the size may be received: no larger than
    // objectBound, and with the size and kFreeSpaceMargin free where it goes.
    bool roomForObject(Poco::UInt64 size) const;
    // True when the result carries a digest and the received file, not empty,
    // matches it; anything else is logged with the item's cache key.
    bool matchesSendersDigest(const Utils::Messages::MsgBuildJobResult& result, const std::string& path);
    // The one road of a failed hand-over, taken once per task, unless the item
    // has its final result, is being cancelled or is built here already: the
    // failure is reported to the scheduler (Builder::takeBackFailedHandOver) and
    // the item goes back to the scheduler, or, after Builder::kMaxHandOvers
    // hand-overs, is built here.
    virtual void handOverFailed();
    // Has this agent build the item itself (the other agent refused it for good,
    // or its compile failed there), unless it has its final result or is being
    // cancelled.
    virtual void keepForLocalBuild();
    // True when the other agent answers a handshake on a new connection within
    // the exchange bound; a check of the same agent by any task within the last
    // kCheckSeconds stands for one.
    virtual bool remoteAgentAnswers();

    // How often the wait for a result checks that the other agent answers.
    static constexpr int kCheckSeconds = 5;
    // The link's rate is measured over the part of a send that begins once it
    // has run kSendWindowStartSeconds (the socket's buffer swallows the first
    // bytes at once) and has run kSendWindowSeconds; from then on the send is
    // weighed against a build here at every chunk.
    static constexpr double kSendWindowStartSeconds = 0.25;
    static constexpr double kSendWindowSeconds = 0.5;
    // While a slot here is free, a send with more than this left is given up
    // for a build here: the developer's own machine never waits on a send.
    static constexpr double kMostSendSecondsBesideFreeSlot = 1.0;

private:
    // The conversation after the handshake; the exit status written into the
    // item, or -1 when none was written.
    int converse(const Utils::Build::BuildEnvironmentPtr& environment, bool& remoteCacheHit);
    // True (logged) when the item is being cancelled.
    bool cancelled();
    // After a failed exchange: -2 when the item is being cancelled, otherwise
    // -1 with the item handed back to the scheduler.
    int giveUp();
    Utils::Build::BuildJobPtr makeRequestJob() const;
    // Runs one exchange that must end within exchangeBound from `start`; when
    // the time runs out the connection is shut down, which ends the exchange.
    // False (logged) when the time ran out.
    bool within(const Poco::Timestamp& start, const std::function<void()>& exchange);
    // Runs a transfer whose sends may each take up to exchangeBound to move
    // bytes, and the whole up to the result time-out: a slow link that keeps
    // taking bytes is no failed hand-over. False (logged) when the whole time ran out.
    bool whileProgressing(const std::function<void()>& transfer);
    bool sendInputFileOf(const Utils::Build::BuildJob& request);
    // Whether a send that has taken `elapsed` seconds for `sent` of `size`
    // bytes should go on: false once the link's rate is measured (its first
    // measurement also goes to the hand-over costs) and the rest of the send
    // would take longer than kMostSendSecondsBesideFreeSlot while a slot here
    // is free, or longer than this machine's compile rate builds the input.
    bool sendIsWorthIt(Poco::UInt64 size, Poco::Int64 sent, double elapsed);
    // The send was stopped for a build here: the conversation ends.
    int buildHereInstead();
    // Submits the request; false (rescheduled) when the other agent did not take it.
    bool submit(const Utils::Build::BuildJobPtr& request);
    std::unique_ptr<Utils::Messages::MsgBuildJobResult> waitForResult(const Utils::Build::BuildJob& request);
    // Waits until the result begins to arrive; false (handed over again) when
    // the other agent stopped answering or the result time-out passed.
    bool waitForResultToBegin();
    int recordResult(const Utils::Messages::MsgBuildJobResult& result);
    // Files the result under the key computed here, when the result names that
    // key and the input is still the one hashed for it.
    void addToCache(const Utils::Messages::MsgBuildJobResult& result);
    // Writes a copy of the received object where the hook takes it; empty on
    // success, else the item's failure text (its hook builds the source itself).
    std::string giveObjectToHook();
    void writeFinalResult(Utils::Build::BuildStatus status, int exitCode, const std::string& output);
    void closeConnection();

    Builder& builder;
    Utils::Build::BuildJobPtr job;
    Utils::Build::BuildJobItemPtr item;
    std::string clusterSecretKey;
    // The bound of the connection with its handshake and of each later exchange
    // but the wait for the result.
    Poco::Timespan exchangeBound;
    // The assigned agent when the task was made ("host" is its host name as a
    // log line shows it: the agent chose it).
    Utils::AgentIdentifier remoteAgent;
    std::string host;
    std::unique_ptr<Utils::MsgStreamSocket> msgSocket;
    // The object as it arrived, in a folder of this agent's own, until it is
    // filed and given to the hook.
    std::unique_ptr<OwnObjectCopy> receivedObject;
    // Guards msgSocket against a cancellation from another thread (a leaf,
    // LockOrder::Leaf).
    std::mutex socketMutex;
    bool resultWritten = false;
    // The bytes of the input file sent whole, for the hand-over costs.
    Poco::UInt64 inputBytesSent = 0;
    // Where the measured part of the send began (seconds < 0: not yet), and
    // whether its rate went to the hand-over costs.
    double windowStartSeconds = -1.0;
    Poco::Int64 windowStartBytes = 0;
    bool linkRateNoted = false;
    // The input would take longer to send than to build here: the send stopped,
    // and this agent builds it (no failed hand-over).
    bool slowerThanHere = false;
    // The input is not a file of its session's account: it is not sent, and
    // this agent builds it (no failed hand-over).
    bool inputRefused = false;
    // The input opened by sendInputFileOf while it is sent; -1 otherwise.
    int inputDescriptor = -1;
    // The other agent refused the job for good: this agent builds it, and no
    // later failure of the conversation hands it back to the scheduler.
    bool builtHere = false;
    // The item went back through handOverFailed: counted and reported once.
    bool handedBack = false;
    // The key computed here from the input that is sent, in the place of the
    // carried one (none when the item does not ask for the cache or its input
    // cannot be read): the other agent is asked for it, and the result filed under it.
    CacheKeyHashes keyComputedHere;
    // The other agent could not be reached at all: no connection, or no answer
    // to a check while it built.
    bool unreachable = false;
};
} // namespace Quarn::Agent
