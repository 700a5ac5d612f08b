#pragma once

// The server side of the handshake: whether a received Connect may go on, and
// the status and description the ConnectResponse carries.

#include "utils/LocalAccountRole.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Version.h"

#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Quarn::Utils
{
struct ConnectCheckResult
{
    // 0 accepted; otherwise the first check that failed: 3 secret, 2 component, 1 version.
    Poco::UInt32 status = 0;
    // Empty when accepted; otherwise the description of MsgConnectResponse for the status.
    std::string description;

    bool accepted() const { return status == 0; }
};

class ConnectCheck
{
public:
    // The server's cluster secret, the component names it serves and its version.
    ConnectCheck(std::string clusterSecretKey, std::vector<std::string> allowedComponents, Version version);

    // Checks in order, stopping at the first failure: the secret (compared in
    // constant time), the component name (exactly one of the allowed), the version
    // (major, minor and revision equal; hotfix not compared).
    ConnectCheckResult check(const Messages::MsgConnect& request) const;

    // The check of a Connect whose peer is an account of this machine, with
    // that account's role: it is admitted by its account, not by the secret.
    // As one of `accountComponents` (the hook, at the agent) a service's
    // account or a developer is checked for the version only; as any other
    // component a service's account is checked as by check; anything else a
    // developer or a stranger sends is refused as a component they may not
    // connect as (status 2), whatever secret it holds.
    ConnectCheckResult checkLocal(const Messages::MsgConnect& request, LocalAccountRole role,
                                  const std::vector<std::string>& accountComponents) const;

    // Logs the error line of a refused handshake with the request's sender host
    // name (escaped and cut, as every text the peer chose) and the peer's address. Nothing for an accepted
    // one. Refusals of one kind from one host are logged once, then at doubling intervals (up to 256 s), each
    // line after the first preceded by the count left unlogged. `serverAddress` (the address the server
    // listens on) keeps each server's spacing apart. A line is further one of `budgetPeer`'s lines
    // (mayLogForPeer) when that is given: the connection's peer as the server counts it.
    void logRefusal(const ConnectCheckResult& result, const Messages::MsgConnect& request,
                    const std::string& peerAddress, const std::string& serverAddress,
                    const std::string& budgetPeer = std::string()) const;

private:
    ConnectCheckResult checkVersion(const Messages::MsgConnect& request) const;

    std::string clusterSecretKey;
    std::vector<std::string> allowedComponents;
    Version version;
};

// True when both texts are equal; the time taken depends only on the length of
// `expected`, never on where the texts differ.
bool constantTimeEquals(const std::string& given, const std::string& expected);
} // namespace Quarn::Utils
