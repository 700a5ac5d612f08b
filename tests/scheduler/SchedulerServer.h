#pragma once

// A scheduler serving on a free port of 127.0.0.1 in a private tree, with its
// own cache index, for tests that talk to it through the scripted peers.

#include "scheduler/NetworkServer.h"
#include "scheduler/Scheduler.h"
#include "support/TempTree.h"
#include "utils/Cache.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>
#include <Poco/Util/MapConfiguration.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Quarn::SchedulerTest
{
// Polls the condition until it holds or the deadline passes; the result of the
// last poll.
inline bool eventually(const std::function<bool()>& condition, long milliseconds = 20000)
{
    Poco::Stopwatch watch;
    watch.start();
    while (!condition())
    {
        if (watch.elapsed() / 1000 >= milliseconds)
            return condition();
        Poco::Thread::sleep(5);
    }
    return true;
}

class SchedulerServer
{
public:
    explicit SchedulerServer(const std::map<std::string, std::string>& settings = {})
        : config(new Poco::Util::MapConfiguration)
    {
        config->setString("cluster_secret_key", Utils::DEFAULT_CLUSTER_SECRET_KEY);
        config->setString("scheduling_timer.start_interval_milliseconds", "10");
        config->setString("scheduling_timer.periodic_interval_milliseconds", "10");
        for (const auto& [key, value] : settings)
            config->setString(key, value);
        scheduler = std::make_shared<Scheduler::Scheduler>(
            *config, cache, tree.path("cache"), Utils::Build::SchedulerIdentifier("sched", "127.0.0.1", 0));
        scheduler->start();
        server = std::make_unique<Scheduler::NetworkServer>("127.0.0.1", 0, 100, 100, 60,
                                                            Poco::Thread::PRIO_NORMAL, scheduler, config);
        server->start();
    }

    ~SchedulerServer() { shutdown(); }

    // Stops like the program at its end: server, then scheduler, then connections.
    void shutdown() { server.reset(); }

    unsigned port() const { return server ? server->getPort() : 0; }
    Scheduler::Scheduler& get() { return *scheduler; }
    Utils::Cache& index() { return cache; }

private:
    TestSupport::TempTree tree;
    Utils::Cache cache;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config;
    std::shared_ptr<Scheduler::Scheduler> scheduler;
    std::unique_ptr<Scheduler::NetworkServer> server;
};
} // namespace Quarn::SchedulerTest
