#pragma once

// Has another agent build one compile item of a job of this agent: the job's
// assigned agent, to which the scheduler gave it. On one connection to that
// agent the task performs the handshake, asks whether the other agent's cache
// holds the result, sends the pre-processed file unless it does, submits a copy
// of the job holding that one item, waits for the result (at most
// builder.remote_build_result_timeout_seconds), receives the object file into
// the item's output path in this agent's work directory and acknowledges it.
// A successful result is added to this agent's cache. The connection with its
// handshake, and each exchange before the wait for the result, ends within
// Utils::handshakeTimeout (a silent agent holds the item no longer). When the
// connection cannot be made or the conversation fails or runs out of time, the
// item goes back to the scheduler: Pending, unscheduled, without an assigned
// agent; when the other agent refuses it for good (StatusBuildOnInitiatingAgent),
// this agent builds it. An item that has its final result keeps it; an item
// being cancelled is left to its cancellation. At the end it wakes the Builder's
// waiters.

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
    // True when the result carries a digest and the received file, not empty,
    // matches it; anything else is logged with the item's cache key.
    bool matchesSendersDigest(const Utils::Messages::MsgBuildJobResult& result, const std::string& path);
    // Hands the item back to the scheduler, unless it has its final result or is
    // being cancelled.
    virtual void markForRescheduling();
    // Has this agent build the item itself (the other agent refused it for good),
    // unless it has its final result or is being cancelled.
    virtual void keepForLocalBuild();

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
    bool sendInputFileOf(const Utils::Build::BuildJob& request);
    // Submits the request; false (rescheduled) when the other agent did not take it.
    bool submit(const Utils::Build::BuildJobPtr& request);
    std::unique_ptr<Utils::Messages::MsgBuildJobResult> waitForResult(const Utils::Build::BuildJob& request);
    int recordResult(const Utils::Messages::MsgBuildJobResult& result);
    void addToCache(const Utils::Messages::MsgBuildJobResult& result);
    void writeFinalResult(Utils::Build::BuildStatus status, int exitCode, const std::string& output);
    void closeConnection();

    Builder& builder;
    Utils::Build::BuildJobPtr job;
    Utils::Build::BuildJobItemPtr item;
    std::string clusterSecretKey;
    // The bound of the connection with its handshake and of each later exchange
    // but the wait for the result.
    Poco::Timespan exchangeBound;
    // The assigned agent when the task was made ("host" is its host name).
    Utils::AgentIdentifier remoteAgent;
    std::string host;
    std::unique_ptr<Utils::MsgStreamSocket> msgSocket;
    // Guards msgSocket against a cancellation from another thread.
    std::mutex socketMutex;
    bool resultWritten = false;
    // The other agent refused the job for good: this agent builds it, and no
    // later failure of the conversation hands it back to the scheduler.
    bool builtHere = false;
};
} // namespace Quarn::Agent
