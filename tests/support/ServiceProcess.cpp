/*
 * Drives installed service programs in end-to-end tests. One helper polls a port until a handshake
 * and a ClusterInfo exchange succeed. Another runs a program in the foreground until a signal ends
 * it. A third starts a daemon with a pid file and checks that SIGTERM ends it and the pid file is
 * gone.
 */
#include "support/ServiceProcess.h"

#include "support/ProtocolClient.h"
#include "support/TempTree.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace Quarn::TestSupport
{
// Each attempt uses a fresh client and retries after 20 ms. elapsed() is in microseconds, hence
// /1000. An attempt begun just before the limit can still wait up to 5000 ms for the answer.
bool answersClusterInfo(unsigned port, const std::string& component, long milliseconds)
{
    Poco::Stopwatch watch;
    watch.start();
    while (watch.elapsed() / 1000 < milliseconds)
    {
        ProtocolClient client(port);
        if (client.connect() && client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, component) == 0 &&
            client.send(Utils::Messages::MsgClusterInfo()) &&
            client.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000))
            return true;
        Poco::Thread::sleep(20);
    }
    return false;
}

ProgramRun serveUntilSignal(const std::string& program, const std::string& directory,
                            const std::map<std::string, std::string>& environment,
                            const std::function<bool()>& ready, int signalNumber)
{
    Poco::Pipe output;
    Poco::Pipe errors;
    Poco::Process::Env env(environment.begin(), environment.end());
    Poco::ProcessHandle handle =
        Poco::Process::launch(program, {}, directory, nullptr, &output, &errors, env);
    ProgramRun run;
    // Standard error is drained on its own thread while the child runs, so a child writing a lot
    // there does not stall on a full pipe; the thread is joined before `run` is returned.
    std::thread reader(
        [&]
        {
            Poco::PipeInputStream stream(errors);
            Poco::StreamCopier::copyToString(stream, run.errors);
        });
    // The signal is sent even when `ready` fails, so the child still ends; the signal number
    // labels the failure message.
    EXPECT_TRUE(ready()) << signalNumber;
    ::kill(handle.id(), signalNumber);
    run.exitCode = handle.wait();
    output.close();
    reader.join();
    return run;
}

void expectDaemonServesAndStopsOnSigterm(const std::string& program, const std::string& directory,
                                         const std::map<std::string, std::string>& environment,
                                         const std::string& pidFile, const std::function<bool()>& ready,
                                         long stopMilliseconds)
{
    // Exit code 0 here belongs to the starting process; `ready` then checks that the detached
    // process serves.
    ProgramRun run = runProgram(program, {"--daemon", "--pidfile=" + pidFile}, directory, environment);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_TRUE(ready());
    const std::string text = TempTree::read(pidFile);
    ASSERT_FALSE(text.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    Poco::Stopwatch watch;
    watch.start();
    // Signal 0 only probes whether the pid exists; it is polled every 20 ms until it is gone or
    // stopMilliseconds have passed.
    while (::kill(pid, 0) == 0 && watch.elapsed() / 1000 < stopMilliseconds)
        Poco::Thread::sleep(20);
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_FALSE(Poco::File(pidFile).exists());
}
} // namespace Quarn::TestSupport
