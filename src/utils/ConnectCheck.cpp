/*
 * Runs the server half of the connect handshake. check tests the secret, the component list and
 * the version in that order. checkLocal admits local accounts by role and component, falling back
 * to checkVersion or check. logRefusal writes spaced, escaped error lines for refused requests. A
 * default-built ConnectCheckResult means accepted.
 */
#include "utils/ConnectCheck.h"

#include "utils/HandshakeRefusalLog.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/PeerLineBudget.h"
#include "utils/PeerText.h"
#include "utils/ProgramTexts.h"

#include <algorithm>

namespace Quarn::Utils
{
using Messages::MsgConnectResponse;

ConnectCheck::ConnectCheck(std::string secret, std::vector<std::string> components, Version serverVersion)
    : clusterSecretKey(std::move(secret)), allowedComponents(std::move(components)), version(serverVersion)
{
}

ConnectCheckResult ConnectCheck::check(const Messages::MsgConnect& request) const
{
    // The stored secret is passed as expected, so the comparison time depends only on its length
    // and not on what the peer sent.
    if (!constantTimeEquals(request.getClusterSecretKey(), clusterSecretKey))
        return {MsgConnectResponse::StatusInvalidClusterSecretKey,
                MsgConnectResponse::InvalidClusterSecretKeyDescription};
    const std::string component = request.getComponentName();
    if (std::find(allowedComponents.begin(), allowedComponents.end(), component) == allowedComponents.end())
        return {MsgConnectResponse::StatusInvalidComponent, MsgConnectResponse::InvalidComponentDescription};
    return checkVersion(request);
}

ConnectCheckResult ConnectCheck::checkLocal(const Messages::MsgConnect& request, LocalAccountRole role,
                                            const std::vector<std::string>& accountComponents) const
{
    const std::string component = request.getComponentName();
    const bool byAccount =
        std::find(accountComponents.begin(), accountComponents.end(), component) != accountComponents.end();
    // Example: a developer sending a component in accountComponents has byAccount true and a role
    // that is not Stranger, so only the version decides.
    if (byAccount && role != LocalAccountRole::Stranger)
        return checkVersion(request);
    if (!byAccount && role == LocalAccountRole::Service)
        return check(request);
    return {MsgConnectResponse::StatusInvalidComponent, MsgConnectResponse::InvalidComponentDescription};
}

ConnectCheckResult ConnectCheck::checkVersion(const Messages::MsgConnect& request) const
{
    const Version theirs = request.getVersion();
    if (theirs.major != version.major || theirs.minor != version.minor || theirs.revision != version.revision)
        return {MsgConnectResponse::StatusVersionMismatch, MsgConnectResponse::VersionMismatchDescription};
    return {};
}

void ConnectCheck::logRefusal(const ConnectCheckResult& result, const Messages::MsgConnect& request,
                              const std::string& peerAddress, const std::string& serverAddress,
                              const std::string& budgetPeer) const
{
    // A peer refused for the same reason again and again is logged at spaced intervals.
    static HandshakeRefusalLog spacing;
    // spacing is static, so one HandshakeRefusalLog is shared by every ConnectCheck instance.
    // shouldLog sets unlogged to the count of refusals it held back for this key.
    unsigned unlogged = 0;
    // Accepted results return before shouldLog, so they never enter the spacing state.
    if (result.accepted() ||
        !spacing.shouldLog(serverAddress, peerAddress, result.status, Poco::Timestamp(), unlogged))
        return;
    // The peer budget is consulted only after the spacing allows a line, and an empty budgetPeer
    // skips it.
    if (!budgetPeer.empty() && !mayLogForPeer(budgetPeer, Poco::Message::PRIO_ERROR))
        return;
    if (unlogged > 0)
        QUARN_LOG_ERROR(ProgramTexts::kHandshakeRefusalsUnlogged, unlogged, peerAddress);
    // The peer chose these texts: none of them may forge or end a line.
    const std::string host = escapedForLog(request.getSenderHostName());
    switch (result.status)
    {
    case MsgConnectResponse::StatusInvalidClusterSecretKey:
        QUARN_LOG_ERROR(ProgramTexts::kHandshakeInvalidSecret, host, peerAddress);
        break;
    case MsgConnectResponse::StatusInvalidComponent:
        QUARN_LOG_ERROR(ProgramTexts::kHandshakeInvalidComponent, host, peerAddress,
                        escapedForLog(request.getComponentName()));
        break;
    case MsgConnectResponse::StatusVersionMismatch:
        QUARN_LOG_ERROR(ProgramTexts::kHandshakeVersionMismatch, host, peerAddress,
                        request.getVersion().toString(), version.toString());
        break;
    // Other statuses write no refusal line, though the unlogged-count line above may already have
    // been written.
    default:
        break;
    }
}

bool constantTimeEquals(const std::string& given, const std::string& expected)
{
    // A length mismatch starts difference at 1, so "ab" against "abc" still fails after the loop.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Past the end of given a zero byte is used, so the loop runs expected.size() times and
        // never indexes given out of range.
        const unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(other ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}
} // namespace Quarn::Utils
