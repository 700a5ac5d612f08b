/*
 * Makes two network namespaces joined by one veth pair, addresses both ends on a /30 and brings
 * the links up, all by `ip` steps run in order. Names come from a per-process prefix with "-s" and
 * "-c" suffixes, which both the destructor and a failed constructor use to delete the two
 * namespaces.
 */
#include "support/NetworkNamespacePair.h"

#include "support/NetworkNamespaces.h"

namespace Quarn::TestSupport
{
namespace
{
const std::string kNamePrefix = "quarn-test-";
// A /30 that exists only inside the two namespaces, so pairs of several test
// processes never meet.
const std::string kServerAddress = "10.213.7.1";
const std::string kClientAddress = "10.213.7.2";
const std::string kServerInterface = "quarn-s0";
const std::string kClientInterface = "quarn-c0";
} // namespace

NetworkNamespacePair::NetworkNamespacePair()
{
    // Set before the checks, so the destructor's remove() has names even when nothing was made;
    // missing namespaces are skipped.
    prefix = NetworkNamespaces::uniquePrefix(kNamePrefix);
    reason_ = NetworkNamespaces::whyNotAvailable();
    if (!reason_.empty())
        return;
    NetworkNamespaces::removeLeftovers(kNamePrefix);
    const std::string server = name(Side::Server);
    const std::string client = name(Side::Client);
    // Both namespaces must exist before the veth is made, since its peer end moves into the client
    // as it is created.
    const std::vector<std::vector<std::string>> steps = {
        {"netns", "add", server},
        {"netns", "add", client},
        {"-n", server, "link", "add", kServerInterface, "type", "veth", "peer", "name", kClientInterface,
         "netns", client},
        {"-n", server, "addr", "add", kServerAddress + "/30", "dev", kServerInterface},
        {"-n", client, "addr", "add", kClientAddress + "/30", "dev", kClientInterface},
        {"-n", server, "link", "set", "lo", "up"},
        {"-n", client, "link", "set", "lo", "up"},
        {"-n", server, "link", "set", kServerInterface, "up"},
        {"-n", client, "link", "set", kClientInterface, "up"},
    };
    reason_ = NetworkNamespaces::runIpSteps(steps);
    // A failed step leaves earlier ones done, so whatever was made is deleted; reason_ keeps the
    // failure.
    if (!reason_.empty())
        remove();
}

NetworkNamespacePair::~NetworkNamespacePair()
{
    remove();
}

std::string NetworkNamespacePair::address(Side side)
{
    return side == Side::Server ? kServerAddress : kClientAddress;
}

std::string NetworkNamespacePair::name(Side side) const
{
    return prefix + (side == Side::Server ? "-s" : "-c");
}

void NetworkNamespacePair::run(Side side, const std::function<void()>& work) const
{
    NetworkNamespaces::runInside(name(side), work);
}

void NetworkNamespacePair::remove()
{
    // Deleting a namespace deletes the veth pair with it.
    NetworkNamespaces::deleteNamespaces({name(Side::Server), name(Side::Client)});
}
} // namespace Quarn::TestSupport
