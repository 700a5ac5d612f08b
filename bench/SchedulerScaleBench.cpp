// Scale of the scheduler's assignment: one scheduler in this process on
// 127.0.0.1, 200 simulated agents that speak the protocol over real TCP (status
// connection and assignment long-poll each, with a build environment that
// serves every job), 10000 jobs offered in their status messages with the
// pre-processing done, so each compile item waits for an agent. Each job comes
// back on its own agent's long-poll. As real agents do, every agent then
// compiles the jobs it was given, as many at once as it has slots and each for
// a while, and sends a status with its busy slots and its queue whenever a
// compile ends, so the scheduler gives it more.
//
// Two runs:
//   burst: every agent offers its 50 jobs in one status at once;
//   paced: every agent offers one job every 100 ms (2000 jobs/s in all).
// Reported per run: assignments per second (jobs / (last received - first
// offered)), and the median and 99th-percentile wait per job from the send of
// the status that offered it to the receipt of its assignment.
//
// Options: QUARN_BENCH_AGENTS (200), QUARN_BENCH_JOBS (10000), QUARN_BENCH_SLOTS
// (slots per agent, 4), QUARN_BENCH_COMPILE_MS (how long a simulated compile
// takes, 50), QUARN_BENCH_LOG_LEVEL (warning). The scheduler runs with its
// default timer (50 ms).

#include "scheduler/NetworkServer.h"
#include "scheduler/Scheduler.h"
#include "support/SchedulingJobs.h"
#include "support/ScriptedAgent.h"
#include "support/TempTree.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Cache.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Util/MapConfiguration.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quarn;
using Clock = std::chrono::steady_clock;

namespace
{
unsigned setting(const char* name, unsigned fallback)
{
    const char* value = std::getenv(name);
    return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One simulated agent: its scripted connections, the compiles it runs and
// queues, and, per job it offered, when the offer left and when the assignment
// arrived.
class SimulatedAgent
{
public:
    SimulatedAgent(unsigned port, unsigned slots, std::chrono::milliseconds compileFor)
        : agent(port, Utils::Build::createUuid(), "bench-agent", slots), running(slots),
          compileTime(compileFor)
    {
        agent.setBuildEnvironments(TestSupport::matchingBuildEnvironments());
    }

    bool connect() { return agent.registerStatusConnection() == 0 && agent.openAssignmentConnection() == 0; }
    std::string uuid() const { return agent.uuid(); }

    // Makes the next status message, offering `count` new jobs, ready to send
    // (the jobs are made and written before the clock runs).
    void prepare(unsigned count)
    {
        auto status = agent.makeStatus();
        std::vector<std::string> uuids;
        for (unsigned number = 0; number < count; ++number)
        {
            Utils::Build::BuildJobPtr job = agent.makeJob("bench_" + std::to_string(prepared++) + ".cpp");
            TestSupport::makeReadyForCompile(*job);
            Utils::Build::addBuildJobToMap(status.getBuildJobsForScheduling(), job);
            uuids.push_back(job->getUuid());
        }
        statuses.push_back({status.toString(), status.getBuildJobsForScheduling(), uuids});
    }

    // Sends the next prepared status; while the agent compiles, with its busy
    // slots and queue as they are now.
    bool offer()
    {
        const PreparedStatus& next = statuses.at(sent++);
        std::lock_guard<std::mutex> guard(mutex);
        std::string text = next.text;
        if (busy())
        {
            auto status = currentStatus();
            status.setBuildJobsForScheduling(next.jobs);
            text = status.toString();
        }
        const Clock::time_point now = Clock::now();
        for (const std::string& uuid : next.jobUuids)
            offeredAt[uuid] = now;
        return agent.statusConnection().sendText(text);
    }

    // Reads the long-poll until `expected` jobs arrived or nothing came for a
    // while, and hands each job to the agent it was assigned to.
    template <class Route> void receive(unsigned expected, Route route)
    {
        while (receivedCount() < expected)
        {
            auto response = agent.nextAssignment(30000);
            if (!response)
                return;
            const Clock::time_point now = Clock::now();
            for (const auto& [key, job] : response->getScheduledBuildJobs())
            {
                {
                    std::lock_guard<std::mutex> guard(mutex);
                    if (!receivedAt.emplace(job->getUuid(), now).second)
                        continue;
                }
                route(job->getAssignedAgent().getUuid(), job->getUuid());
            }
        }
    }

    // Queues a job assigned to this agent for its compile thread.
    void enqueue(const std::string& jobUuid)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            queued.push_back(jobUuid);
        }
        changed.notify_one();
    }

    // The compile thread: starts queued jobs on free slots, ends them after the
    // compile time and, as a real agent does, sends a status whenever a slot
    // frees, until `stop`.
    void compile()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping)
        {
            const Clock::time_point now = Clock::now();
            const bool ended = endCompiles(now);
            startQueued(now);
            if (ended)
                agent.statusConnection().sendText(currentStatus().toString());
            changed.wait_until(lock, nextEnd());
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        changed.notify_one();
    }

    size_t receivedCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return receivedAt.size();
    }

    // Adds this agent's waits (ms) and its first offer and last receipt.
    void collect(std::vector<double>& waits, Clock::time_point& first, Clock::time_point& last)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& [uuid, offered] : offeredAt)
        {
            first = std::min(first, offered);
            auto received = receivedAt.find(uuid);
            if (received == receivedAt.end())
                continue;
            waits.push_back(millisecondsBetween(offered, received->second));
            last = std::max(last, received->second);
        }
    }

private:
    struct PreparedStatus
    {
        std::string text;
        Utils::Build::BuildJobMap jobs;
        std::vector<std::string> jobUuids;
    };
    // A slot's compile: the job it runs and when it ends (empty when free).
    struct Compile
    {
        std::string jobUuid;
        Clock::time_point end;
    };

    // The following take `mutex`.
    bool busy() const
    {
        return !queued.empty() || std::any_of(running.begin(), running.end(),
                                              [](const Compile& slot) { return !slot.jobUuid.empty(); });
    }

    void startQueued(Clock::time_point now)
    {
        for (Compile& slot : running)
            if (slot.jobUuid.empty() && !queued.empty())
            {
                slot = {queued.front(), now + compileTime};
                queued.pop_front();
            }
    }

    // Frees the slots whose compile has ended; whether any did.
    bool endCompiles(Clock::time_point now)
    {
        bool ended = false;
        for (Compile& slot : running)
            if (!slot.jobUuid.empty() && slot.end <= now)
            {
                slot.jobUuid.clear();
                ended = true;
            }
        return ended;
    }

    // When the next running compile ends (a while away when none runs).
    Clock::time_point nextEnd() const
    {
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        for (const Compile& slot : running)
            if (!slot.jobUuid.empty())
                next = std::min(next, slot.end);
        return next;
    }

    // A status with the busy slots and the queued jobs as a real agent reports them.
    Utils::Messages::MsgSchedulerAgentStatus currentStatus() const
    {
        auto status = agent.makeStatus();
        Utils::Build::BuildSlotVector& slots = status.getBuildSlots();
        for (size_t number = 0; number < running.size() && number < slots.size(); ++number)
            if (!running[number].jobUuid.empty())
                slots[number] = std::make_shared<Utils::Build::BuildSlot>(
                    static_cast<Poco::UInt32>(number), running[number].jobUuid, running[number].jobUuid, 0,
                    "bench.cpp", agent.identifier().getKey());
        status.getBuildQueueStats().getScheduledFromRemoteAgentStats().setPending(
            static_cast<Poco::UInt32>(queued.size()));
        return status;
    }

    TestSupport::ScriptedAgent agent;
    unsigned prepared = 0;
    std::vector<PreparedStatus> statuses;
    size_t sent = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::vector<Compile> running;
    std::deque<std::string> queued;
    std::chrono::milliseconds compileTime;
    std::map<std::string, Clock::time_point> offeredAt;
    std::map<std::string, Clock::time_point> receivedAt;
};

class SchedulerUnderTest
{
public:
    explicit SchedulerUnderTest(int connectionThreads) : config(new Poco::Util::MapConfiguration)
    {
        config->setString("cluster_secret_key", Utils::DEFAULT_CLUSTER_SECRET_KEY);
        scheduler = std::make_shared<Scheduler::Scheduler>(
            *config, cache, tree.path("cache"), Utils::Build::SchedulerIdentifier("bench", "127.0.0.1", 0));
        scheduler->start();
        server =
            std::make_unique<Scheduler::NetworkServer>("127.0.0.1", 0, connectionThreads, connectionThreads,
                                                       60, Poco::Thread::PRIO_NORMAL, scheduler, config);
        server->start();
    }

    unsigned port() const { return server->getPort(); }

private:
    TestSupport::TempTree tree;
    Utils::Cache cache;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config;
    std::shared_ptr<Scheduler::Scheduler> scheduler;
    std::unique_ptr<Scheduler::NetworkServer> server;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    return values[index];
}

// Offers every agent's jobs in rounds of `perStatus` jobs, `interval` apart, and
// reports the run.
bool run(const char* name, unsigned agentCount, unsigned jobsPerAgent, unsigned slots, unsigned perStatus,
         std::chrono::milliseconds interval, std::chrono::milliseconds compileTime)
{
    SchedulerUnderTest scheduler(static_cast<int>(agentCount * 2 + 16));
    std::vector<std::unique_ptr<SimulatedAgent>> agents;
    for (unsigned number = 0; number < agentCount; ++number)
    {
        agents.push_back(std::make_unique<SimulatedAgent>(scheduler.port(), slots, compileTime));
        if (!agents.back()->connect())
        {
            std::fprintf(stderr, "%s: agent %u could not register\n", name, number);
            return false;
        }
    }
    std::map<std::string, SimulatedAgent*> byUuid;
    for (auto& agent : agents)
        byUuid[agent->uuid()] = agent.get();
    const auto route = [&byUuid](const std::string& agentUuid, const std::string& jobUuid)
    {
        auto found = byUuid.find(agentUuid);
        if (found != byUuid.end())
            found->second->enqueue(jobUuid);
    };
    std::vector<std::thread> compilers;
    for (auto& agent : agents)
        compilers.emplace_back([&agent] { agent->compile(); });
    std::vector<std::thread> receivers;
    for (auto& agent : agents)
        receivers.emplace_back([&agent, jobsPerAgent, &route] { agent->receive(jobsPerAgent, route); });

    unsigned rounds = 0;
    for (unsigned offered = 0; offered < jobsPerAgent; offered += perStatus, ++rounds)
        for (auto& agent : agents)
            agent->prepare(std::min(perStatus, jobsPerAgent - offered));
    Clock::time_point round = Clock::now();
    for (unsigned number = 0; number < rounds; ++number)
    {
        for (auto& agent : agents)
            agent->offer();
        round += interval;
        std::this_thread::sleep_until(round);
    }
    for (std::thread& receiver : receivers)
        receiver.join();
    for (auto& agent : agents)
        agent->stop();
    for (std::thread& compiler : compilers)
        compiler.join();

    std::vector<double> waits;
    Clock::time_point first = Clock::time_point::max();
    Clock::time_point last = Clock::time_point::min();
    for (auto& agent : agents)
        agent->collect(waits, first, last);
    const double seconds = millisecondsBetween(first, last) / 1000.0;
    std::printf("%-6s agents=%u jobs=%u assigned=%zu  assignments/s=%.0f  wait median=%.1f ms  p99=%.1f ms  "
                "max=%.1f ms\n",
                name, agentCount, agentCount * jobsPerAgent, waits.size(),
                seconds > 0 ? static_cast<double>(waits.size()) / seconds : 0.0, percentile(waits, 0.5),
                percentile(waits, 0.99), percentile(waits, 1.0));
    std::fflush(stdout);
    return waits.size() == static_cast<size_t>(agentCount) * jobsPerAgent;
}
} // namespace

int main()
{
    const char* level = std::getenv("QUARN_BENCH_LOG_LEVEL");
    Poco::Logger::root().setChannel(new Poco::FormattingChannel(
        new Poco::PatternFormatter("%H:%M:%S.%i [%I] %t"), new Poco::ConsoleChannel));
    Poco::Logger::root().setLevel(level ? level : "warning");
    const unsigned agentCount = std::max(1u, setting("QUARN_BENCH_AGENTS", 200));
    const unsigned jobs = setting("QUARN_BENCH_JOBS", 10000);
    const unsigned slots = setting("QUARN_BENCH_SLOTS", 4);
    const unsigned jobsPerAgent = std::max(1u, jobs / agentCount);
    const std::chrono::milliseconds compileTime(setting("QUARN_BENCH_COMPILE_MS", 50));
    bool complete = run("burst", agentCount, jobsPerAgent, slots, jobsPerAgent, std::chrono::milliseconds(0),
                        compileTime);
    complete =
        run("paced", agentCount, jobsPerAgent, slots, 1, std::chrono::milliseconds(100), compileTime) &&
        complete;
    return complete ? 0 : 1;
}
