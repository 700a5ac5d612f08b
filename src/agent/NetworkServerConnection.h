#pragma once

// One accepted connection of the agent: receives framed messages and serves them
// until the peer leaves. Before a Connect succeeds only Connect is served; any
// other first message closes the connection unanswered. A connection handshaken
// as the hook ("quarn-cl", accepted only from this machine) is served the hook's
// messages; any other message closes it. A peer of this machine is admitted
// by its account (the hook from a developer of the group quarn or a service's
// account, any other component from a service's account only), another
// machine's by the cluster secret. A hook's messages act only on the
// sessions whose folder the account at the other end of its connection owns
// (the hook runs as its developer): a job of another session is refused, and a
// report, wait or cancellation for one is served as for no job. A connection handshaken as another
// agent ("quarn-agent") is served the four messages of a remote build: the
// cache check, the input file, the submission and the wait for the result;
// any other message closes it. Whatever ends the connection, the jobs that
// arrived on it are cancelled.

#include "agent/Builder.h"
#include "utils/Messages/MsgBase.h"
#include "utils/MsgStreamSocket.h"
#include "utils/OpenConnections.h"

#include <Poco/AutoPtr.h>
#include <Poco/Message.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Types.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <memory>
#include <optional>
#include <string>

namespace Quarn::Agent
{
class NetworkServerConnection : public Poco::Net::TCPServerConnection
{
public:
    NetworkServerConnection(const Poco::Net::StreamSocket& socket, Builder& builder,
                            const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& config,
                            const std::shared_ptr<Utils::OpenConnections>& openConnections,
                            Poco::UInt64 connectionId);
    ~NetworkServerConnection() override;

    void run() override;

private:
    void serve(Utils::MsgStreamSocket& stream);
    // False when the connection ends after the message.
    bool dispatch(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    bool dispatchHookMessage(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleConnect(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleBuildEnvironmentGet(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleBuildJobProgress(Utils::Messages::MsgBase& message);
    void handleBuildJobSubmit(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    // A BuildJobSubmit on a hook connection whose job the library refused to
    // read for its session is answered with status 1; true when it was one.
    bool refuseSubmitWithBadSession(const std::string& text, Utils::MsgStreamSocket& stream);
    void refuseSubmit(Utils::MsgStreamSocket& stream, const std::string& cppFile,
                      const std::string& sessionUuid);
    void handleBuildJobWaitForResult(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleBuildSessionCancel(Utils::Messages::MsgBase& message);
    // Another agent's messages (NetworkServerConnectionAgent.cpp).
    bool dispatchAgentMessage(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleBuildJobCacheCheck(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    // False when the connection must end.
    bool handleBuildJobSendInputFile(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleAgentBuildJobSubmit(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleAgentBuildJobWaitForResult(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    // The refusal of a submitted job that has none, or whose session, own uuid
    // or an item's uuid is not UUID text; empty when none of these.
    static std::string refuseSubmission(const Utils::Build::BuildJobPtr& job);
    // The refusal of a hook's job whose session folder is not the connecting
    // account's, or that reads or writes a file not within it (HookSessionCheck);
    // empty when it is taken. Derives the items' paths for the folder first.
    std::string refuseForeignSession(Utils::Build::BuildJob& job);
    // Whether the session's folder is the hook's account's: only then does a
    // hook's report, wait or cancellation act on the session's jobs.
    bool isOwnSession(const std::string& session);
    // The account at the other end of the hook's connection (-1: unknown).
    long accountOfHook();
    // Answers a wait for a job this connection cannot have with a failing result.
    void answerUnknownJob(const std::string& jobUuid, const std::string& itemUuid,
                          Utils::MsgStreamSocket& stream);
    void handleClusterInfo(Utils::MsgStreamSocket& stream);
    void send(Utils::MsgStreamSocket& stream, const Utils::Messages::MsgBase& message);
    // Whether a line of the priority about this connection is logged: within
    // its peer's bound (Utils::mayLogForPeer).
    bool mayLog(Poco::Message::Priority priority) const;

    Builder& builder;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> config;
    std::shared_ptr<Utils::OpenConnections> openConnections;
    const Poco::UInt64 connectionId;
    std::string peerAddressText;
    // The peer whose bounds the connection counts in: its account, when of this machine, or its address.
    std::string peerKey;
    std::string peerHostText;
    Poco::UInt32 peerPort = 0;
    std::string componentName;
    // The account at the other end of a hook's connection, once learned; -1
    // when it could not be.
    std::optional<long> hookAccount;
    bool handshakeDone = false;
    // The last input file another agent sent on this connection was not received.
    bool inputFileRefused = false;
    // ... because it held an include directive: the job's own agent builds it.
    bool inputHeldIncludeDirective = false;
    std::string clusterSecretKey;
};
} // namespace Quarn::Agent
