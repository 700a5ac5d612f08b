// Throughput of the transport over loopback TCP: framed messages of 200 B,
// 64 KiB and 1 MiB, and 64 MiB files sent behind an announcing message. The
// sender runs on its own thread; sender and receiver are pinned to cores of
// their own (QUARN_BENCH_CORES="receiver,sender", default "0,1").
//
// Reported: items_per_second (messages or files per second) and
// bytes_per_second (payload bytes).

#include "platform/Platform.h"
#include "utils/MsgStreamSocket.h"
#include "utils/Socket.h"

#include "support/LoopbackConnection.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>

using Quarn::Utils::MsgStreamSocket;

namespace
{
struct Cores
{
    int receiver = 0;
    int sender = 1;
};

Cores benchCores()
{
    Cores cores;
    if (const char* text = std::getenv("QUARN_BENCH_CORES"))
        std::sscanf(text, "%d,%d", &cores.receiver, &cores.sender);
    return cores;
}

// Pins the calling thread to one core; returns the previous affinity.
cpu_set_t pinTo(int core)
{
    cpu_set_t previous;
    pthread_getaffinity_np(pthread_self(), sizeof(previous), &previous);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    return previous;
}

void restoreAffinity(const cpu_set_t& set)
{
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// A directory for the received files, in memory when the system offers one,
// so that the figures show the transport rather than the disk.
std::string scratchDirectory()
{
    std::string base = Poco::File("/dev/shm").exists() ? "/dev/shm/" : Poco::Path::temp();
    std::string dir = base + "quarn-transport-bench-" + std::to_string(::getpid()) + "/";
    Poco::File(dir).createDirectories();
    return dir;
}

// Runs one transfer per iteration over a loopback connection: `send` on a
// thread of its own (pinned to the sender's core), `receive` on the benchmark's
// thread (pinned to the receiver's core). Each returns false on failure.
template <class Send, class Receive> void runTransfers(benchmark::State& state, Send send, Receive receive)
{
    const Cores cores = benchCores();
    Quarn::TestSupport::LoopbackConnection link;
    const benchmark::IterationCount count = state.max_iterations;

    std::thread senderThread(
        [&]
        {
            pinTo(cores.sender);
            MsgStreamSocket out(&link.client);
            for (benchmark::IterationCount i = 0; i < count; ++i)
                if (!send(out))
                    break;
        });

    const cpu_set_t previous = pinTo(cores.receiver);
    MsgStreamSocket in(&link.accepted);
    for (auto _ : state)
    {
        if (!receive(in))
        {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    restoreAffinity(previous);
    // Unblocks a sender that is still sending.
    Quarn::Utils::closeSocket(link.accepted);
    senderThread.join();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FramedMessages(benchmark::State& state)
{
    const std::string payload(static_cast<size_t>(state.range(0)), 'm');
    std::string message;
    runTransfers(
        state, [&](MsgStreamSocket& out) { return out.sendMessage(payload); },
        [&](MsgStreamSocket& in)
        { return in.receiveMessage(message, false) && message.size() == payload.size(); });
}
BENCHMARK(BM_FramedMessages)->Arg(200)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

void BM_FileTransfer(benchmark::State& state)
{
    const Poco::UInt64 size = static_cast<Poco::UInt64>(state.range(0));
    const std::string dir = scratchDirectory();
    const std::string source = dir + "source.bin";
    const std::string target = dir + "target.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::string block(1024 * 1024, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131);
        for (Poco::UInt64 written = 0; written < size; written += block.size())
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min<Poco::UInt64>(block.size(), size - written)));
    }
    const std::string announcement = "{\"input_file_size\":" + std::to_string(size) + "}";
    std::string message;
    runTransfers(
        state,
        [&](MsgStreamSocket& out)
        {
            return out.sendMessage(announcement) &&
                   Quarn::Utils::sendFile(*out.getSocket(), source) == static_cast<Poco::Int64>(size);
        },
        [&](MsgStreamSocket& in)
        { return in.receiveMessage(message, false) && in.receiveFile(target, size) == size; });
    Poco::File(dir).remove(true);
}
BENCHMARK(BM_FileTransfer)->Arg(64 * 1024 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    Quarn::Platform::ignoreSigPipe();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
