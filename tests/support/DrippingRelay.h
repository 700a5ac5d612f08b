#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::TestSupport
{
// A TCP relay on 127.0.0.1 in front of a real program: it passes both
// directions on unchanged until the client has sent bytes that hold `trigger`;
// from then on that connection passes what the program sends back one byte
// every `interval`, as a peer whose process or link crawls would. Every
// connection the relay accepts is relayed so, each on its own threads.
class DrippingRelay
{
public:
    DrippingRelay(unsigned targetPort, const std::string& trigger, std::chrono::milliseconds interval);
    // Ends every relayed connection and joins its threads.
    ~DrippingRelay();
    DrippingRelay(const DrippingRelay&) = delete;
    DrippingRelay& operator=(const DrippingRelay&) = delete;

    unsigned port() const { return port_; }
    // Connections that began to drip.
    size_t dripping() const { return drippingCount.load(); }

private:
    struct Pair
    {
        Poco::Net::StreamSocket client;
        Poco::Net::StreamSocket target;
        std::atomic<bool> triggered{false};
    };
    void acceptLoop();
    void relay(const std::shared_ptr<Pair>& pair);
    void pumpToTarget(const std::shared_ptr<Pair>& pair);
    void pumpToClient(const std::shared_ptr<Pair>& pair);
    // False once stopping.
    bool pause();

    unsigned targetPort;
    std::string trigger;
    std::chrono::milliseconds interval;
    Poco::Net::ServerSocket server;
    unsigned port_ = 0;
    std::atomic<size_t> drippingCount{0};
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<std::shared_ptr<Pair>> pairs;
    std::vector<std::thread> threads;
    std::thread acceptor;
};
} // namespace Quarn::TestSupport
