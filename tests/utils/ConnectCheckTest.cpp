/*
 * Tests ConnectCheck, which judges a connect message by secret, component and version. The
 * statuses are 0 for accepted, 1 for version mismatch, 2 for invalid component and 3 for invalid
 * cluster secret, each with its own description. check() reports the first failing test in that
 * order. checkLocal() instead decides a peer on this machine by its account role and a list of
 * components admitted by account. logRefusal() writes one line per refusal, leaving out the secret
 * and escaping text the peer chose. HandshakeRefusalLog spaces out the repeats of one peer towards
 * one server. The file also tests constantTimeEquals.
 */
#include "utils/ConnectCheck.h"
#include "utils/HandshakeRefusalLog.h"

#include "support/HostileTexts.h"
#include "support/LogCapture.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgKeys.h"

#include <gtest/gtest.h>

using namespace Quarn::Utils;
using Quarn::TestSupport::LogCapture;
using Quarn::Utils::Messages::MsgConnect;
using Quarn::Utils::Messages::MsgConnectResponse;

namespace
{
// The secret every check in this file expects.
const char* const kSecret = "QRP4Z1HA7OT2UB7OL";

// The agent-side check: it expects kSecret, admits quarn-cl and quarn-agent, and compares against
// version 2.0.2.1.
ConnectCheck agentCheck()
{
    return ConnectCheck(kSecret, {"quarn-cl", "quarn-agent"}, Version(2, 0, 2, 1));
}

// Builds a connect message from the four version parts; the last constructor argument is left
// empty.
MsgConnect request(const std::string& secret, const std::string& component, Version version)
{
    MsgConnect message(secret, component, version.major, version.minor, version.revision, version.hotfix, "");
    return message;
}
} // namespace

// A peer of this machine is admitted by its account: a developer is the hook
// whatever secret it sends and nothing else even with the right one; a
// service's account is the hook by its account and another component by the
// secret too; any other account is nothing.
TEST(ConnectCheck, ALocalPeerIsAdmittedByItsAccount)
{
    using Role = LocalAccountRole;
    const struct
    {
        Role role;
        const char* secret;
        const char* component;
        Version version;
        Poco::UInt32 status;
    } cases[] = {
        {Role::Developer, "", "quarn-cl", Version(2, 0, 2, 1), 0},
        {Role::Developer, "another", "quarn-cl", Version(2, 0, 2, 1), 0},
        {Role::Developer, kSecret, "quarn-cl", Version(2, 0, 3, 1), 1},
        {Role::Developer, kSecret, "quarn-agent", Version(2, 0, 2, 1), 2},
        {Role::Developer, kSecret, "quarn-scheduler", Version(2, 0, 2, 1), 2},
        {Role::Service, "", "quarn-cl", Version(2, 0, 2, 1), 0},
        {Role::Service, kSecret, "quarn-agent", Version(2, 0, 2, 1), 0},
        {Role::Service, "another", "quarn-agent", Version(2, 0, 2, 1), 3},
        {Role::Service, kSecret, "quarn-scheduler", Version(2, 0, 2, 1), 2},
        {Role::Stranger, kSecret, "quarn-cl", Version(2, 0, 2, 1), 2},
        {Role::Stranger, kSecret, "quarn-agent", Version(2, 0, 2, 1), 2},
    };
    const ConnectCheck check = agentCheck();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.component) + " with '" + c.secret + "' as role " +
                     std::to_string(static_cast<int>(c.role)));
        // The third argument lists the components admitted by account alone.
        EXPECT_EQ(check.checkLocal(request(c.secret, c.component, c.version), c.role, {"quarn-cl"}).status,
                  c.status);
    }
    // The scheduler admits no component by account.
    const ConnectCheck scheduler(kSecret, {"quarn-agent", "quarn-monitor"}, Version(2, 0, 2, 1));
    // With an empty list, a Developer gets 2 even for quarn-monitor with the right secret,
    // although the scheduler's check admits that component by secret.
    EXPECT_EQ(
        scheduler.checkLocal(request(kSecret, "quarn-monitor", Version(2, 0, 2, 1)), Role::Developer, {})
            .status,
        2u);
    // A Service with the right secret is admitted, as a component admitted by secret.
    EXPECT_EQ(scheduler.checkLocal(request(kSecret, "quarn-monitor", Version(2, 0, 2, 1)), Role::Service, {})
                  .status,
              0u);
}

TEST(ConnectCheck, TheFirstFailingCheckGivesTheStatusAndDescription)
{
    const struct
    {
        const char* secret;
        const char* component;
        Version version;
        Poco::UInt32 status;
        std::string description;
    } cases[] = {
        {kSecret, "quarn-cl", Version(2, 0, 2, 1), 0, ""},
        {kSecret, "quarn-agent", Version(2, 0, 2, 9), 0, ""},
        {"QRN7K2MX9BV4TW8HX", "quarn-cl", Version(2, 0, 2, 1), 3,
         MsgConnectResponse::InvalidClusterSecretKeyDescription},
        {"QRN7K2MX9BV4TW8H", "quarn-cl", Version(2, 0, 2, 1), 3,
         MsgConnectResponse::InvalidClusterSecretKeyDescription},
        {"QRP4Z1HA7OT2UB7OLP", "quarn-cl", Version(2, 0, 2, 1), 3,
         MsgConnectResponse::InvalidClusterSecretKeyDescription},
        {"", "quarn-monitor", Version(3, 0, 0, 0), 3, MsgConnectResponse::InvalidClusterSecretKeyDescription},
        {kSecret, "quarn-monitor", Version(3, 0, 0, 0), 2, MsgConnectResponse::InvalidComponentDescription},
        {kSecret, "Quarn-cl", Version(2, 0, 2, 1), 2, MsgConnectResponse::InvalidComponentDescription},
        {kSecret, "", Version(2, 0, 2, 1), 2, MsgConnectResponse::InvalidComponentDescription},
        {kSecret, "quarn-cl", Version(2, 0, 3, 1), 1, MsgConnectResponse::VersionMismatchDescription},
        {kSecret, "quarn-cl", Version(2, 1, 2, 1), 1, MsgConnectResponse::VersionMismatchDescription},
        {kSecret, "quarn-cl", Version(1, 0, 2, 1), 1, MsgConnectResponse::VersionMismatchDescription},
    };
    const ConnectCheck check = agentCheck();
    for (const auto& c : cases)
    {
        const ConnectCheckResult result = check.check(request(c.secret, c.component, c.version));
        EXPECT_EQ(result.status, c.status) << c.secret << " " << c.component << " " << c.version.toString();
        EXPECT_EQ(result.description, c.description) << c.secret << " " << c.component;
        // accepted() holds exactly when the status is 0, and an accepted result has an empty
        // description.
        EXPECT_EQ(result.accepted(), c.status == 0);
    }
}

TEST(ConnectCheck, ARefusalIsLoggedWithoutTheSecret)
{
    const ConnectCheck check = agentCheck();
    LogCapture log;
    MsgConnect wrongSecret = request("SOMEOTHERSECRET01", "quarn-cl", Version(2, 0, 2, 1));
    // Peer address first, then the local server address.
    check.logRefusal(check.check(wrongSecret), wrongSecret, "127.0.0.1:40000", "127.0.0.1:5556");
    MsgConnect wrongComponent = request(kSecret, "quarn-monitor", Version(2, 0, 2, 1));
    check.logRefusal(check.check(wrongComponent), wrongComponent, "127.0.0.1:40001", "127.0.0.1:5556");
    MsgConnect wrongVersion = request(kSecret, "quarn-cl", Version(2, 0, 3, 4));
    check.logRefusal(check.check(wrongVersion), wrongVersion, "127.0.0.1:40002", "127.0.0.1:5556");
    MsgConnect good = request(kSecret, "quarn-cl", Version(2, 0, 2, 1));
    // An accepted result is passed too, and writes no line: only three lines are expected.
    check.logRefusal(check.check(good), good, "127.0.0.1:40003", "127.0.0.1:5556");

    // The sender's host name is this machine's: the messages were made here.
    const std::string client = "Client '" + wrongSecret.getSenderHostName() + "' ";
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_TRUE(log.contains(
        client + "'127.0.0.1:40000' failed connection handshake with invalid cluster_secret_key)"));
    EXPECT_TRUE(log.contains(
        client + "'127.0.0.1:40001' failed connection handshake with invalid component 'quarn-monitor')"));
    EXPECT_TRUE(log.contains(client + "'127.0.0.1:40002' failed connection handshake with version "
                                      "mismatch (theirs: '2.0.3.4', ours: '2.0.2.1')"));
    // Neither the wrong secret sent nor the expected one appears in any line.
    EXPECT_FALSE(log.contains("SOMEOTHERSECRET01"));
    EXPECT_FALSE(log.contains(kSecret));
}

// A peer that fails the handshake chose its host name and component: both
// reach the refusal line escaped and cut, never raw.
TEST(ConnectCheck, APeersHostNameAndComponentAreLoggedEscapedAndCut)
{
    const ConnectCheck check = agentCheck();
    LogCapture log;
    // Counts up to give each row its own peer address, as the comment below describes.
    int host = 1;
    for (const auto& hostile : Quarn::TestSupport::hostileTexts())
    {
        SCOPED_TRACE(hostile.title);
        // Each row from a host of its own, on a server of this test's own: no refusal is spaced out.
        const std::string peer = "10.77.0." + std::to_string(host++) + ":40000";
        // Two refusals per row, both from the hostile host name: a wrong secret with a plain
        // component, then the right secret with the hostile text as the component.
        for (const auto& [secret, component] :
             {std::make_pair(std::string("SOMEOTHERSECRET01"), std::string("quarn-cl")),
              std::make_pair(std::string(kSecret), hostile.text)})
        {
            MsgConnect message = request(secret, component, Version(2, 0, 2, 1));
            // The message goes through JSON and back because the constructor takes no sender host
            // name; this overwrites the host name with the hostile text.
            Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
            message.toJSON(*object);
            object->set(Quarn::Utils::Messages::MsgKeys::SenderHostName, hostile.text);
            message.fromJSON(object);
            check.logRefusal(check.check(message), message, peer, "10.77.255.1:5556");
        }
        // The captured lines are joined with line feeds and handed to the support check, which
        // must find no raw peer text in them.
        std::string lines;
        for (const std::string& line : log.lines())
            lines += line + "\n";
        EXPECT_EQ(Quarn::TestSupport::rawPeerTextIn(lines, 2048), "");
        // The escaped host name appears in both lines, the escaped component only in the
        // invalid-component line.
        EXPECT_EQ(log.count("Client '" + hostile.escaped), 2u) << lines;
        EXPECT_EQ(log.count("invalid component '" + hostile.escaped), 1u) << lines;
        // Clearing the log keeps each row's counts to its own lines.
        log.clear();
    }
}

// A peer with another cluster secret retries for ever: its refusals are logged
// once, then at doubling intervals with the count left out; another kind of
// refusal, another host or another server is logged on its own.
TEST(ConnectCheck, RepeatedRefusalsOfAPeerAreLoggedOnceThenSpacedOut)
{
    const ConnectCheck check = agentCheck();
    LogCapture log;
    MsgConnect wrongSecret = request("SOMEOTHERSECRET01", "quarn-agent", Version(2, 0, 2, 1));
    const ConnectCheckResult refused = check.check(wrongSecret);
    // The port changes on every attempt, yet at most four lines appear, so repeats are grouped by
    // host rather than by host and port.
    for (int attempt = 0; attempt < 50; ++attempt)
        check.logRefusal(refused, wrongSecret, "10.9.8.7:" + std::to_string(41000 + attempt),
                         "10.0.0.1:5555");
    // One line, and one more per doubling interval should the machine stall (1 s, 2 s, 4 s ...).
    const size_t lines = log.count("failed connection handshake with invalid cluster_secret_key");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 4u);
    // A different host, then a different server, each give a new secret line; a different kind of
    // refusal gives its own line, which makes lines + 2 and 1.
    check.logRefusal(refused, wrongSecret, "10.9.8.6:41000", "10.0.0.1:5555");
    check.logRefusal(refused, wrongSecret, "10.9.8.7:41000", "10.0.0.2:5555");
    MsgConnect wrongComponent = request(kSecret, "quarn-monitor", Version(2, 0, 2, 1));
    check.logRefusal(check.check(wrongComponent), wrongComponent, "10.9.8.7:41000", "10.0.0.1:5555");
    EXPECT_EQ(log.count("failed connection handshake with invalid cluster_secret_key"), lines + 2);
    EXPECT_EQ(log.count("failed connection handshake with invalid component"), 1u);
}

TEST(HandshakeRefusalLog, TheIntervalDoublesAndEachLineCountsTheRefusalsLeftOut)
{
    HandshakeRefusalLog spacing;
    Poco::Timestamp now;
    std::vector<int> logged;
    std::vector<unsigned> counts;
    // Makes 71 calls, one second apart, for a single server, peer and refusal kind (3).
    for (int second = 0; second <= 70; ++second)
    {
        // The 99 sentinel shows that every logged call writes the count.
        unsigned unlogged = 99;
        if (spacing.shouldLog("10.0.0.1:5555", "10.9.8.7:4000", 3, now, unlogged))
        {
            logged.push_back(second);
            counts.push_back(unlogged);
        }
        // Poco::Timestamp counts microseconds, so this adds one second.
        now += 1000000;
    }
    // After the line at 0, the gaps are 2, 4, 8, 16 and 32 seconds; the next line would fall at
    // 126, beyond the loop. Each count is the number of refusals left out since the last line.
    // Between 2 and 6, for example, seconds 3, 4 and 5 give 3, so the counts run 2^k − 1.
    EXPECT_EQ(logged, (std::vector<int>{0, 2, 6, 14, 30, 62}));
    EXPECT_EQ(counts, (std::vector<unsigned>{0, 1, 3, 7, 15, 31}));
}

TEST(ConnectCheck, ConstantTimeComparisonIsPlainEquality)
{
    const struct
    {
        const char* given;
        const char* expected;
        bool equal;
    } cases[] = {
        {"abc", "abc", true},   {"", "", true},     {"abd", "abc", false}, {"ab", "abc", false},
        {"abcd", "abc", false}, {"", "abc", false}, {"abc", "", false},    {"ABC", "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(constantTimeEquals(c.given, c.expected), c.equal) << c.given << " / " << c.expected;
    // The embedded NUL makes this a 4-byte string, which differs from "ab": the comparison covers
    // the full length, not a C-string prefix.
    EXPECT_FALSE(constantTimeEquals(std::string("ab\0c", 4), "ab"));
}
