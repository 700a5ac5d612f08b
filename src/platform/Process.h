#pragma once

#include "platform/ProcessConfinement.h"
#include "platform/ProcessPriority.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Starting child programs (the compiler, the installation locator, the scripts).
//
// - The child's argv is the program followed by the arguments exactly as given
//   (empty ones included): nothing is joined or split on the way.
// - Standard input is empty; standard output and standard error share one pipe,
//   which a watcher thread drains while the child runs, so a child never blocks
//   on a full pipe whether or not its owner reads.
// - A given environment map is the child's whole environment.
// - Each child leads its own process group; kill() ends the whole group, so a
//   wrapper script never leaves its compiler behind.
// - Once the child has ended, its output is read for at most
//   kOutputAfterExitMilliseconds more: a program it left behind that holds
//   the pipe open cannot hold up the reads.
// - A program that cannot be started raises Poco::SystemException whose code is
//   the system error (never an exit code of a child that did not run).
namespace Quarn::Platform
{
using ProcessEnvironment = std::map<std::string, std::string>;

struct ProcessOptions
{
    std::string workingDirectory;                  // empty: the caller's
    std::optional<ProcessEnvironment> environment; // none: the caller's environment
    std::optional<PriorityClass> priority;         // none: the caller's priority
    // The child runs confined (ProcessConfinement.h); a child that cannot be
    // confined is not started.
    std::optional<ConfinementRules> confinement;
    // Bytes of output kept; what comes beyond is read, counted
    // (droppedOutputBytes) and let go. 0: all of it is kept.
    std::size_t outputBound = 0;
    // When the child ends, whatever is left of its process group is killed
    // before the child is reaped (so that the group's number is still the
    // child's): a compile leaves no program of its own behind.
    bool endGroupWithChild = false;
    // The child is killed when the thread that started it ends, or this
    // process does (the kernel's parent-death signal). Only for a child whose
    // starting thread waits for it.
    bool endWithLauncher = false;
};

class ChildProcess
{
public:
    // Starts the program. A name without "/" is looked up in the caller's PATH.
    static std::shared_ptr<ChildProcess> launch(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                const ProcessOptions& options = {});

    // Does not stop a child that still runs; it is reaped when it ends.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int id() const;
    // The exit code once the child has ended (128 + signal number when a signal
    // ended it); never blocks.
    std::optional<int> tryWait();
    // Blocks until the child has ended and returns its exit code.
    int wait();
    // As tryWait, after waiting up to the given time for the child's end; it
    // returns as soon as the child has ended.
    std::optional<int> waitFor(long milliseconds);
    // Output that arrived since the last read; never blocks.
    std::string readAvailable();
    // Blocks until every holder of the output pipe (the child and whatever it
    // started) has closed it, and returns the output not read before.
    std::string readToEnd();
    // Kills the child's process group; nothing happens when it has ended and
    // closed its output.
    void kill();
    // Bytes of output beyond ProcessOptions::outputBound, left out of the reads.
    unsigned long long droppedOutputBytes();

    // How long the output of an ended child is read for at most.
    static constexpr long kOutputAfterExitMilliseconds = 5000;

private:
    struct State;
    explicit ChildProcess(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

struct ProcessResult
{
    int exitCode = -1;
    std::string output; // standard output and standard error, as written
};

// Starts the program, collects its whole output and waits for its end.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});
} // namespace Quarn::Platform
