#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// Machines of this test's own on one switch: each host is a network namespace
// with one interface and an address of a private /24, cabled by a veth pair to
// a bridge in a namespace of its own. A test runs a program "on" a host by
// starting it from run(): every packet between the hosts crosses the bridge,
// so a host's cable can be pulled (setCableConnected) or its link bounded
// (limitRate) as on separate machines. The machine's own namespace gets no
// interface, address or route. Making it needs root, `ip` and, for limitRate,
// `tc`; `available()` tells whether it worked and `reason()` why not. The
// namespaces are removed when the LAN ends, and LANs left behind by test
// processes that died are removed when a new one is made.
class NetworkNamespaceLan
{
public:
    explicit NetworkNamespaceLan(size_t hosts);
    ~NetworkNamespaceLan();
    NetworkNamespaceLan(const NetworkNamespaceLan&) = delete;
    NetworkNamespaceLan& operator=(const NetworkNamespaceLan&) = delete;

    bool available() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    size_t hosts() const { return count; }
    // The host's address (hosts are numbered from 0).
    static std::string address(size_t host);
    // Runs the work on a thread of its own that entered the host's namespace:
    // sockets it creates, and processes and threads it starts, belong to that
    // host. Exceptions of the work pass; std::runtime_error when the namespace
    // cannot be entered.
    void run(size_t host, const std::function<void()>& work) const;
    // Pulls the host's cable at the switch (its port goes down: every packet
    // to or from the host is lost, as for a dead link) or plugs it back in.
    // The empty string, or what went wrong.
    std::string setCableConnected(size_t host, bool connected) const;
    // Replaces the machine at the host's address by a new one, as a machine
    // lost without a goodbye (a power loss) comes back: the host's cable is
    // pulled, its namespace deleted with every socket in it (nothing it would
    // still send leaves it), and a new host with the same address and the same
    // link address (the machine's own network card, which the other hosts'
    // neighbour caches still name) is cabled to the switch. Programs still
    // running on the old host must have ended before (a running process keeps
    // its namespace). The empty string, or what went wrong.
    std::string replaceHost(size_t host) const;
    // Bounds the host's link to `rate` (a tc rate, "1mbit") in both
    // directions, with a token bucket as a slow line has. The empty string, or
    // what went wrong.
    std::string limitRate(size_t host, const std::string& rate) const;
    // Lifts the bound of limitRate: the host's link is fast again. The empty
    // string, or what went wrong.
    std::string liftRateLimit(size_t host) const;

private:
    // Runs `tc qdisc <qdiscArguments>` on both ends of the host's link, "<interface>"
    // standing for "dev <the end's interface>"; empty on success, else what failed.
    std::string changeQueues(size_t host, const std::vector<std::string>& qdiscArguments) const;
    std::string hostName(size_t host) const;
    // The link (MAC) address of the host's interface: the same for every host
    // made at that address.
    static std::string linkAddress(size_t host);
    std::string switchName() const;
    static std::string portName(size_t host);
    // The `ip` steps that make the host and cable it to the switch.
    std::vector<std::vector<std::string>> hostSteps(size_t host) const;
    void remove();

    std::string prefix;
    size_t count = 0;
    std::string reason_;
};
} // namespace Quarn::TestSupport
