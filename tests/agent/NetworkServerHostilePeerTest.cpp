// Whatever a peer sends to the agent port, the agent keeps serving, compiles
// nothing and writes nothing outside its work directory.

#include "NetworkServerFixture.h"

#include "platform/LocalAddress.h"
#include "support/HostileTexts.h"
#include "support/ItemStates.h"
#include "support/NetworkNamespacePair.h"

#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/RecursiveDirectoryIterator.h>

#include <set>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Messages;

namespace
{
class NetworkServerHostilePeerTest : public NetworkServerFixture
{
protected:
    // Every file of the tree outside the work directory and the cache.
    std::set<std::string> filesOutsideWork() const
    {
        std::set<std::string> files;
        const std::string work = tree.path("var/opt/Quarn/work-temp");
        const std::string store = tree.path("var/opt/Quarn/cache");
        for (Poco::SiblingsFirstRecursiveDirectoryIterator it(tree.root()), end; it != end; ++it)
        {
            const std::string path = it.path().toString();
            if (path.rfind(work, 0) != 0 && path.rfind(store, 0) != 0)
                files.insert(path);
        }
        return files;
    }

    // The agent still serves a well-behaved hook.
    void expectServing()
    {
        auto hook = client("quarn-cl");
        ASSERT_TRUE(hook->send(MsgClusterInfo()));
        EXPECT_NE(hook->receiveAs<MsgClusterInfoResponse>(20000), nullptr);
    }
};
} // namespace

TEST_F(NetworkServerHostilePeerTest, BrokenFramesCloseTheConnectionBeforeAndAfterTheHandshake)
{
    startServer();
    const std::string frames[] = {
        std::string("\x1d") + "999999999",
        std::string("\x1d") + "-00000001{}\x1e",
        std::string("\x1d") + "00000000x{}\x1e",
        std::string("\x1d") + "000000002{}X",
        std::string("\x1d") + "000000007notjson\x1e",
        std::string("\x1d") + "000000002[]\x1e",
        std::string("\x1d") + "000000023{\"msg_name\":\"NoSuchMsg\"}\x1e",
    };
    for (bool handshaken : {false, true})
        for (const std::string& frame : frames)
        {
            SCOPED_TRACE(frame.substr(1) + (handshaken ? " after the handshake" : ""));
            auto peer = client(handshaken ? "quarn-cl" : "");
            ASSERT_TRUE(peer->sendRaw(frame));
            EXPECT_TRUE(peer->closedByPeer(20000));
        }
    // Bytes without a frame start are skipped while the frame is awaited: the
    // connection waits, the agent serves others meanwhile.
    auto garbage = client();
    ASSERT_TRUE(garbage->sendRaw("garbage that is no frame at all"));
    expectServing();
}

TEST_F(NetworkServerHostilePeerTest, EachSideIsServedOnlyItsOwnMessages)
{
    startServer();
    const std::function<std::unique_ptr<MsgBase>()> messages[] = {
        [] { return std::make_unique<MsgBuildJobCacheCheck>(); },
        [] { return std::make_unique<MsgBuildJobResultAck>(); },
        [] { return std::make_unique<MsgClusterInfo>(); },
    };
    for (const char* component : {"quarn-cl", "quarn-agent"})
        for (const auto& make : messages)
        {
            auto message = make();
            const std::string name = message->getMsgName();
            const bool hook = std::string(component) == "quarn-cl";
            SCOPED_TRACE(std::string(component) + " " + name);
            auto peer = client(component);
            ASSERT_TRUE(peer->send(*message));
            if (hook && name == "ClusterInfo")
            {
                EXPECT_NE(peer->receiveAs<MsgClusterInfoResponse>(20000), nullptr);
            }
            else if (!hook && name == "BuildJobCacheCheck")
            {
                // Without a job: no hit.
                auto answer = peer->receiveAs<MsgBuildJobCacheCheckResponse>(20000);
                ASSERT_NE(answer, nullptr);
                EXPECT_FALSE(answer->getCacheHit());
            }
            else
            {
                EXPECT_TRUE(peer->closedByPeer(20000));
            }
        }
    expectServing();
}

TEST_F(NetworkServerHostilePeerTest, SubmissionsWithoutAJobWithBadSessionsOrBadHashesBuildNothing)
{
    TestSupport::FakeCompiler& compiler = installFakeCompiler();
    startServer();
    const std::set<std::string> before = filesOutsideWork();

    auto submit = [&](const BuildJobPtr& job, const std::string& rawPayload = "")
    {
        auto hook = client("quarn-cl");
        if (rawPayload.empty())
        {
            EXPECT_TRUE(hook->send(MsgBuildJobSubmit(job)));
        }
        else
        {
            EXPECT_TRUE(hook->sendText(rawPayload));
        }
        auto response = hook->receiveAs<MsgBuildJobSubmitResponse>(20000);
        return response ? static_cast<int>(response->getStatus()) : -1;
    };

    EXPECT_EQ(submit(nullptr), 1) << "an empty build_job";
    // A session that is not UUID text (which the message layer refuses to read)
    // is answered with status 1 and a description naming it; the connection
    // goes on serving.
    auto hook = client("quarn-cl");
    for (const char* session :
         {"", "not-a-uuid", "../../../../escape", "0f8fad5b-d9cb-469f-a165-70867728950e/..",
          "0F8FAD5B-D9CB-469F-A165-70867728950E0", "0f8fad5b_d9cb_469f_a165_70867728950e"})
    {
        SCOPED_TRACE(session);
        BuildJobPtr job = hookJob();
        job->setSessionUuid(session);
        ASSERT_TRUE(hook->send(MsgBuildJobSubmit(job)));
        auto response = hook->receiveAs<MsgBuildJobSubmitResponse>(20000);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->getStatus(), 1u);
        EXPECT_NE(response->getStatusDescription().find("'" + std::string(session) + "' is not a UUID"),
                  std::string::npos)
            << response->getStatusDescription();
    }
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);

    // Malformed hashes are dropped; the job is entered and, its connection gone,
    // cancelled. A source path that climbs out of the project changes nothing.
    BuildJobPtr job = hookJob("../../../../../escape.cpp");
    compileItem(job)->setClExeArgsHash("XYZ");
    compileItem(job)->setPreProcFileHash(std::string(40, 'G'));
    Quarn::TestSupport::setBuildStatus(*preProcessing(job), Utils::Build::Succeeded);
    EXPECT_EQ(submit(job), 0);
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));

    EXPECT_EQ(compiler.runs(), 0);
    EXPECT_EQ(filesOutsideWork(), before);
    expectServing();
}

TEST_F(NetworkServerHostilePeerTest, TheHookIsAcceptedOnlyFromAnAddressOfThisMachine)
{
    using Side = TestSupport::NetworkNamespacePair::Side;
    TestSupport::NetworkNamespacePair hosts;
    if (!hosts.available())
        GTEST_SKIP() << "no network namespaces of our own: " << hosts.reason();
    const std::string serverAddress = TestSupport::NetworkNamespacePair::address(Side::Server);
    hosts.run(Side::Server, [&] { startServer(serverAddress); });

    // The agent's host knows its interfaces' addresses, or (a list of its own)
    // only the loopback addresses.
    const Platform::InterfaceAddressSource loopbackOnly = [](std::vector<std::string>& addresses)
    {
        addresses = {"127.0.0.1", "::1"};
        return 0;
    };
    const Utils::Version otherRevision(2, 0, 3, 1);
    struct Case
    {
        const char* name;
        Side from;
        std::string component;
        std::string secret;
        Utils::Version version;
        Platform::InterfaceAddressSource interfaces;
        int status;
    };
    const std::vector<Case> cases{
        {"the hook from the agent's own address",
         Side::Server,
         "quarn-cl",
         kSecret,
         TestSupport::ProtocolClient::programVersion(),
         {},
         0},
        {"the hook from the agent's own address in another version",
         Side::Server,
         "quarn-cl",
         kSecret,
         otherRevision,
         {},
         1},
        {"the hook from an address the interface list lacks", Side::Server, "quarn-cl", kSecret,
         TestSupport::ProtocolClient::programVersion(), loopbackOnly, 2},
        {"the hook from another host",
         Side::Client,
         "quarn-cl",
         kSecret,
         TestSupport::ProtocolClient::programVersion(),
         {},
         2},
        {"the hook from another host in another version",
         Side::Client,
         "quarn-cl",
         kSecret,
         otherRevision,
         {},
         2},
        {"the hook from another host with a wrong secret",
         Side::Client,
         "quarn-cl",
         "wrong",
         TestSupport::ProtocolClient::programVersion(),
         {},
         3},
        {"an agent from another host",
         Side::Client,
         "quarn-agent",
         kSecret,
         TestSupport::ProtocolClient::programVersion(),
         {},
         0},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        Platform::setInterfaceAddressSource(row.interfaces);
        int answered = -1;
        bool closed = false;
        bool served = false;
        hosts.run(row.from,
                  [&]
                  {
                      TestSupport::ProtocolClient peer(server->getPort(), serverAddress);
                      ASSERT_TRUE(peer.connect());
                      answered = peer.handshake(row.secret, row.component, row.version);
                      if (answered != 0)
                      {
                          closed = peer.closedByPeer(20000);
                          return;
                      }
                      // A hook is served its messages; an agent nothing of the hook's yet.
                      served = peer.send(MsgClusterInfo()) &&
                               peer.receiveAs<MsgClusterInfoResponse>(20000) != nullptr;
                  });
        Platform::setInterfaceAddressSource({});
        EXPECT_EQ(answered, row.status);
        EXPECT_EQ(closed, row.status != 0);
        EXPECT_EQ(served, row.status == 0 && row.component == "quarn-cl");
    }
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
}

// A job's uuid and its items' are UUIDs wherever they are made: a submission
// whose uuid is any other text is refused, and the text reaches the log only
// escaped and cut; no job is entered, whichever side submits it.
TEST_F(NetworkServerHostilePeerTest, AJobWhoseUuidIsNoUuidIsRefusedAndLoggedEscaped)
{
    startServer();
    for (const auto& hostile : TestSupport::hostileTexts())
        for (const bool ofTheItem : {false, true})
            for (const char* component : {"quarn-cl", "quarn-agent"})
            {
                SCOPED_TRACE(std::string(hostile.title) +
                             (ofTheItem ? " as an item's uuid" : " as the job's uuid") + " from " +
                             component);
                log.clear();
                BuildJobPtr job = hookJob();
                if (ofTheItem)
                    compileItem(job)->setUuid(hostile.text);
                else
                    job->setUuid(hostile.text);
                auto peer = client(component);
                ASSERT_TRUE(peer->send(MsgBuildJobSubmit(job)));
                auto response = peer->receiveAs<MsgBuildJobSubmitResponse>(20000);
                ASSERT_NE(response, nullptr);
                EXPECT_EQ(response->getStatus(), 1u);
                EXPECT_NE(response->getStatusDescription().find("'" + hostile.escaped), std::string::npos)
                    << response->getStatusDescription().substr(0, 400);
                EXPECT_NE(response->getStatusDescription().find("is not a UUID"), std::string::npos);
                EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
                std::string lines;
                for (const std::string& line : log.lines())
                    lines += line + "\n";
                EXPECT_EQ(TestSupport::rawPeerTextIn(lines, 2048), "");
            }
    expectServing();
}

// Broken JSON holding control bytes, and a name of 100 KiB that holds them, from
// a hook and from another agent: each connection is closed, and the lines that
// tell of it show the peer's text only escaped and cut, the parse error's text
// among them.
TEST_F(NetworkServerHostilePeerTest, BrokenOrUnknownMessagesLeaveOnlyEscapedCutLines)
{
    startServer();
    for (const char* component : {"quarn-cl", "quarn-agent"})
        for (const TestSupport::HostileMessage& message : TestSupport::hostileMessages())
        {
            SCOPED_TRACE(std::string(message.title) + " from " + component);
            log.clear();
            auto peer = client(component);
            ASSERT_TRUE(peer->sendText(message.text));
            // The line is logged before the connection is closed.
            EXPECT_TRUE(peer->closedByPeer(20000));
            std::string lines;
            for (const std::string& line : log.lines())
                lines += line + "\n";
            EXPECT_NE(lines.find("Error when parsing message"), std::string::npos) << lines.substr(0, 2000);
            EXPECT_EQ(TestSupport::rawPeerTextIn(lines, 4096), "");
            EXPECT_EQ(lines.find(TestSupport::kLongNameRun), std::string::npos);
        }
    expectServing();
}
