/*
 * Builds a small LAN out of network namespaces by running `ip` steps in order: one namespace holds
 * a bridge as the switch, and each host namespace is cabled to a bridge port by a veth pair. The
 * constructor stops at the first failing step, keeps its message in reason_ and deletes what it
 * made; replaceHost reuses the same per-host steps. All names derive from the per-process prefix
 * and the host count, so remove() can find every namespace again.
 */
#include "support/NetworkNamespaceLan.h"

#include "support/NetworkNamespaces.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace Quarn::TestSupport
{
namespace
{
using NetworkNamespaces::command;
using NetworkNamespaces::findProgram;

const std::string kNamePrefix = "quarn-lan-";
// A /24 that exists only inside the LAN's namespaces, so LANs of several test
// processes never meet.
const std::string kNetwork = "10.213.9.";
const std::string kHostInterface = "lan0";
const std::string kBridge = "switch0";
// The most hosts: their ports' names and addresses stay short.
constexpr size_t kMaxHosts = 16;
} // namespace

NetworkNamespaceLan::NetworkNamespaceLan(size_t hosts) : count(hosts)
{
    // Set before the checks, so the destructor's remove() has names even when nothing was made;
    // deleteNamespaces skips those that do not exist.
    prefix = NetworkNamespaces::uniquePrefix(kNamePrefix);
    reason_ = NetworkNamespaces::whyNotAvailable();
    if (!reason_.empty())
        return;
    // A refused count makes nothing and leaves available() false.
    if (hosts == 0 || hosts > kMaxHosts)
    {
        reason_ = "a LAN has 1 to 16 hosts";
        return;
    }
    NetworkNamespaces::removeLeftovers(kNamePrefix);
    std::vector<std::vector<std::string>> steps = {
        {"netns", "add", switchName()},
        {"-n", switchName(), "link", "add", kBridge, "type", "bridge"},
        {"-n", switchName(), "link", "set", kBridge, "up"},
    };
    // Three switch steps plus seven per host: 2 hosts give 17 `ip` runs.
    for (size_t host = 0; host < hosts; ++host)
    {
        const std::vector<std::vector<std::string>> made = hostSteps(host);
        steps.insert(steps.end(), made.begin(), made.end());
    }
    reason_ = NetworkNamespaces::runIpSteps(steps);
    // Earlier steps stay done when one fails, so the half-made LAN is deleted.
    if (!reason_.empty())
        remove();
}

std::vector<std::vector<std::string>> NetworkNamespaceLan::hostSteps(size_t host) const
{
    const std::string name = hostName(host);
    return {
        {"netns", "add", name},
        {"-n", switchName(), "link", "add", portName(host), "type", "veth", "peer", "name", kHostInterface,
         "address", linkAddress(host), "netns", name},
        {"-n", switchName(), "link", "set", portName(host), "master", kBridge},
        {"-n", switchName(), "link", "set", portName(host), "up"},
        {"-n", name, "addr", "add", address(host) + "/24", "dev", kHostInterface},
        {"-n", name, "link", "set", "lo", "up"},
        {"-n", name, "link", "set", kHostInterface, "up"},
    };
}

std::string NetworkNamespaceLan::replaceHost(size_t host) const
{
    if (host >= count)
        return "no such host";
    // The switch's end first: deleting it deletes the pair at once, so the
    // port's name is free for the new cable however long the old namespace
    // takes to go.
    std::vector<std::vector<std::string>> steps = {
        {"-n", switchName(), "link", "set", portName(host), "down"},
        {"-n", switchName(), "link", "del", portName(host)},
        {"netns", "del", hostName(host)},
    };
    const std::vector<std::vector<std::string>> made = hostSteps(host);
    steps.insert(steps.end(), made.begin(), made.end());
    return NetworkNamespaces::runIpSteps(steps);
}

NetworkNamespaceLan::~NetworkNamespaceLan()
{
    remove();
}

std::string NetworkNamespaceLan::address(size_t host)
{
    return kNetwork + std::to_string(host + 1);
}

std::string NetworkNamespaceLan::linkAddress(size_t host)
{
    // Locally administered, and the last byte that of the host's address.
    char text[18];
    // %02zx prints host + 1 in two hex digits: host 2 gives the last byte 03, matching address(2)
    // ending in .3.
    std::snprintf(text, sizeof text, "02:00:0a:d5:09:%02zx", host + 1);
    return text;
}

std::string NetworkNamespaceLan::hostName(size_t host) const
{
    return prefix + "-h" + std::to_string(host);
}

std::string NetworkNamespaceLan::switchName() const
{
    return prefix + "-sw";
}

std::string NetworkNamespaceLan::portName(size_t host)
{
    return "port" + std::to_string(host);
}

void NetworkNamespaceLan::run(size_t host, const std::function<void()>& work) const
{
    NetworkNamespaces::runInside(hostName(host), work);
}

std::string NetworkNamespaceLan::setCableConnected(size_t host, bool connected) const
{
    // Only the switch's end of the cable changes; the host's interface stays up.
    return command(findProgram("ip"),
                   {"-n", switchName(), "link", "set", portName(host), connected ? "up" : "down"});
}

std::string NetworkNamespaceLan::limitRate(size_t host, const std::string& rate) const
{
    return changeQueues(
        host, {"replace", "<interface>", "root", "tbf", "rate", rate, "burst", "32kbit", "latency", "400ms"});
}

std::string NetworkNamespaceLan::liftRateLimit(size_t host) const
{
    return changeQueues(host, {"del", "<interface>", "root"});
}

std::string NetworkNamespaceLan::changeQueues(size_t host,
                                              const std::vector<std::string>& qdiscArguments) const
{
    // tc is sought only here, so a LAN without it works until queues change.
    const std::string tc = findProgram("tc");
    if (tc.empty())
        return "the tc program is not installed";
    // What leaves the host on its interface, and what the switch sends to it on its port.
    const std::vector<std::pair<std::string, std::string>> ends = {{hostName(host), kHostInterface},
                                                                   {switchName(), portName(host)}};
    // Each end runs under `ip netns exec` to see that namespace's interfaces; a failure on the
    // host end skips the switch end.
    for (const auto& [name, interface] : ends)
    {
        std::vector<std::string> arguments{"netns", "exec", name, tc, "qdisc"};
        for (const std::string& argument : qdiscArguments)
        {
            if (argument == "<interface>")
                arguments.insert(arguments.end(), {"dev", interface});
            else
                arguments.push_back(argument);
        }
        const std::string failure = command(findProgram("ip"), arguments);
        if (!failure.empty())
            return failure;
    }
    return std::string();
}

void NetworkNamespaceLan::remove()
{
    // Deleting a namespace deletes the veth pairs with it.
    std::vector<std::string> names{switchName()};
    // count is set in the initializer, so every host is listed even when construction stopped
    // early.
    for (size_t host = 0; host < count; ++host)
        names.push_back(hostName(host));
    NetworkNamespaces::deleteNamespaces(names);
}
} // namespace Quarn::TestSupport
