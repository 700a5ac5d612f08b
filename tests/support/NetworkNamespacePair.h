#pragma once

#include <functional>
#include <string>

namespace Quarn::TestSupport
{
// Two network namespaces of this test's own, joined by a veth pair on a private
// /30: a server side and a client side, each with its own address, so a test can
// reach a server from a second host. Every packet stays inside the two
// namespaces (the machine's own namespace gets no interface, address or route).
// Making them needs root and `ip`; `available()` tells whether it worked and
// `reason()` why not. Both namespaces are removed when the pair ends, and pairs
// left behind by test processes that died are removed when a new pair is made.
class NetworkNamespacePair
{
public:
    enum class Side
    {
        Server,
        Client
    };

    NetworkNamespacePair();
    ~NetworkNamespacePair();
    NetworkNamespacePair(const NetworkNamespacePair&) = delete;
    NetworkNamespacePair& operator=(const NetworkNamespacePair&) = delete;

    bool available() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    // The side's address on the veth pair.
    static std::string address(Side side);
    // Runs the work on a thread of its own that entered the side's namespace:
    // sockets it creates, and threads it starts, belong to that namespace (a
    // socket stays there when other threads use it later). Exceptions of the
    // work pass; std::runtime_error when the namespace cannot be entered.
    void run(Side side, const std::function<void()>& work) const;

private:
    std::string name(Side side) const;
    void remove();

    std::string prefix;
    std::string reason_;
};
} // namespace Quarn::TestSupport
