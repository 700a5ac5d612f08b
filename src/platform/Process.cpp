#include "platform/Process.h"

#include "platform/ConfinedGroups.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Quarn::Platform
{
namespace
{
// What the child reports through its status pipe before exec.
enum ChildStage : int
{
    stagePriorityRefused = 1, // not fatal: the child runs on
    stageWorkingDirectory = 2,
    stageExec = 3,
    stageConfinement = 4,
};

struct ChildReport
{
    int stage;
    int error;
};

const int pollIntervalMs = 50;

void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolved before the child starts: between vfork and exec no allocation is allowed.
std::string resolveProgram(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    std::string searchPath = Poco::Environment::get("PATH", "/usr/local/bin:/usr/bin:/bin");
    Poco::StringTokenizer directories(searchPath, ":", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& directory : directories)
    {
        Poco::Path candidate(Poco::Path::forDirectory(directory), program);
        if (isExecutableFile(candidate.toString()))
            return candidate.toString();
    }
    return program;
}

class CStringArray
{
public:
    void add(const std::string& text) { texts_.push_back(text); }
    char** data()
    {
        pointers_.clear();
        for (std::string& text : texts_)
            pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

[[noreturn]] void failInChild(int statusFd, int stage)
{
    ChildReport report{stage, errno};
    ssize_t ignored = ::write(statusFd, &report, sizeof(report));
    (void)ignored;
    ::_exit(127);
}

// What the child needs between vfork and exec, prepared before.
struct ChildStart
{
    int outputPipe[2];
    int statusPipe[2];
    const char* program;
    char** argv;
    char** envp;
    const char* workingDirectory;
    int niceValue;
    bool setNice;
    const ProcessConfinement* confinement; // none: unconfined
    pid_t launcher;                        // this process; 0: the child does not end with it
};

// Runs between vfork and exec, in the parent's memory while the launching
// thread waits: system calls only, no allocation, no lock, nothing written
// outside this stack.
[[noreturn]] void runChild(const ChildStart& start)
{
    ::close(start.outputPipe[0]);
    ::close(start.statusPipe[0]);
    const int outputFd = start.outputPipe[1];
    const int statusFd = start.statusPipe[1];
    // The child starts with default signal handling and nothing blocked,
    // whatever the launching thread had. Every signal stays blocked (the
    // launcher blocked them) until no handler of the parent is left to run.
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::setpgid(0, 0);
    if (start.launcher != 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // The launcher may have ended before the signal was asked for.
        if (::getppid() != start.launcher)
            ::_exit(127);
    }

    int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0 && input != STDIN_FILENO)
    {
        ::dup2(input, STDIN_FILENO);
        ::close(input);
    }
    ::dup2(outputFd, STDOUT_FILENO);
    ::dup2(outputFd, STDERR_FILENO);
    if (outputFd != STDOUT_FILENO && outputFd != STDERR_FILENO)
        ::close(outputFd);
#ifdef SYS_close_range
    // Descriptors that other threads opened without close-on-exec stay with us.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif

    if (start.setNice && ::setpriority(PRIO_PROCESS, 0, start.niceValue) != 0)
    {
        ChildReport report{stagePriorityRefused, errno};
        ssize_t ignored = ::write(statusFd, &report, sizeof(report));
        (void)ignored;
    }
    if (start.workingDirectory && ::chdir(start.workingDirectory) != 0)
        failInChild(statusFd, stageWorkingDirectory);
    if (start.confinement)
    {
        const int error = start.confinement->applyInChild();
        if (error != 0)
        {
            errno = error;
            failInChild(statusFd, stageConfinement);
        }
    }
    ::execve(start.program, start.argv, start.envp);
    failInChild(statusFd, stageExec);
}

// vfork, not fork: a fork of a large process with many threads copies its page
// tables and makes every thread fault on its next writes; with tens of
// compilers started a second that cost more than the starts themselves. Kept
// apart so that nothing of the caller's frame lives across the vfork.
__attribute__((noinline)) pid_t startChild(const ChildStart& start)
{
    pid_t pid = ::vfork();
    if (pid == 0)
        runChild(start);
    return pid;
}

// A descriptor that becomes readable when the child ends; -1 where the system
// has none.
int openExitDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
} // namespace

struct ChildProcess::State
{
    pid_t pid = -1;
    int outputFd = -1; // read end, owned by the watcher thread
    std::size_t outputBound = 0;
    bool endGroupWithChild = false;
    bool confined = false; // its group is in the record of confined groups

    std::mutex mutex;
    std::condition_variable changed;
    std::string output; // arrived and not yet read
    std::size_t keptBytes = 0;
    unsigned long long droppedBytes = 0;
    bool outputClosed = false;
    std::optional<int> exitCode;

    void keep(const char* bytes, std::size_t count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t room = count;
        if (outputBound != 0)
            room = keptBytes < outputBound ? std::min(count, outputBound - keptBytes) : 0;
        output.append(bytes, room);
        keptBytes += room;
        droppedBytes += count - room;
        changed.notify_all();
    }

    void closeOutput()
    {
        closeQuietly(outputFd);
        std::lock_guard<std::mutex> lock(mutex);
        outputClosed = true;
        changed.notify_all();
    }

    // Whether the child has ended (reaped, its exit code kept). With
    // endGroupWithChild the rest of its group is killed first, while the
    // child's number still names it.
    bool reap(bool block)
    {
        int status = 0;
        pid_t result = 0;
        bool gone = false; // no such child (any more): its code is unknown
        if (endGroupWithChild)
        {
            siginfo_t info{};
            const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
            const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
            if (waited == 0 && info.si_pid == pid)
            {
                ::kill(-pid, SIGKILL);
                do
                    result = ::waitpid(pid, &status, 0);
                while (result < 0 && errno == EINTR);
                gone = result < 0;
            }
            else
                gone = waited != 0 && errno == ECHILD;
        }
        else
        {
            result = ::waitpid(pid, &status, block ? 0 : WNOHANG);
            gone = result < 0 && errno == ECHILD;
        }
        if (result != pid && !gone)
            return false;
        if (confined)
            ConfinedGroups::noteEnded(pid);
        std::lock_guard<std::mutex> lock(mutex);
        exitCode = result == pid ? exitCodeOf(status) : -1;
        changed.notify_all();
        return true;
    }

    // The watcher reads the pipe until every holder has closed it (or, once
    // the child has ended, until kOutputAfterExitMilliseconds have passed) and
    // reaps the child. It keeps the state alive on its own, so an owner may go
    // away first.
    static void watch(std::shared_ptr<State> state)
    {
        using Clock = std::chrono::steady_clock;
        char buffer[65536];
        bool exited = false;
        bool closed = false;
        Clock::time_point readUntil;
        // Readable once the child has ended, so the watcher sleeps until there is
        // something to do; where the system has none, it looks every 50 ms.
        int exitFd = openExitDescriptor(state->pid);
        while (!exited || !closed)
        {
            if (!closed)
            {
                pollfd requests[2] = {{state->outputFd, POLLIN, 0}, {exitFd, POLLIN, 0}};
                const bool watchExit = exitFd >= 0 && !exited;
                int timeout = watchExit ? -1 : pollIntervalMs;
                if (exited)
                    timeout = static_cast<int>(std::max<long long>(
                        0, std::chrono::duration_cast<std::chrono::milliseconds>(readUntil - Clock::now())
                               .count()));
                int ready = ::poll(requests, watchExit ? 2 : 1, timeout);
                if (ready > 0 && requests[0].revents != 0)
                {
                    ssize_t count = ::read(state->outputFd, buffer, sizeof(buffer));
                    if (count > 0)
                        state->keep(buffer, static_cast<std::size_t>(count));
                    else if (count == 0 || (errno != EINTR && errno != EAGAIN))
                    {
                        closed = true;
                        state->closeOutput();
                    }
                }
                if (!closed && exited && Clock::now() >= readUntil)
                {
                    closed = true;
                    state->closeOutput();
                }
            }
            if (!exited && state->reap(closed))
            {
                exited = true;
                readUntil = Clock::now() + std::chrono::milliseconds(kOutputAfterExitMilliseconds);
            }
        }
        closeQuietly(exitFd);
    }
};

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() = default;

std::shared_ptr<ChildProcess> ChildProcess::launch(const std::string& program,
                                                   const std::vector<std::string>& arguments,
                                                   const ProcessOptions& options)
{
    std::string executable = resolveProgram(program);
    CStringArray argv;
    argv.add(program);
    for (const std::string& argument : arguments)
        argv.add(argument);
    CStringArray envp;
    if (options.environment)
        for (const auto& [name, value] : *options.environment)
            envp.add(name + "=" + value);
    char** childEnvironment = options.environment ? envp.data() : environ;
    char** childArguments = argv.data();
    const char* workingDirectory =
        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    int niceValue = options.priority ? niceValueOf(*options.priority) : 0;
    std::unique_ptr<ProcessConfinement> confinement;
    if (options.confinement)
        confinement = std::make_unique<ProcessConfinement>(*options.confinement);

    int outputPipe[2];
    int statusPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC) != 0)
        throw Poco::SystemException("Cannot create the output pipe for " + program, errno);
    if (::pipe2(statusPipe, O_CLOEXEC) != 0)
    {
        int error = errno;
        ::close(outputPipe[0]);
        ::close(outputPipe[1]);
        throw Poco::SystemException("Cannot create a pipe for " + program, error);
    }

    const ChildStart start{{outputPipe[0], outputPipe[1]},
                           {statusPipe[0], statusPipe[1]},
                           executable.c_str(),
                           childArguments,
                           childEnvironment,
                           workingDirectory,
                           niceValue,
                           options.priority.has_value(),
                           confinement.get(),
                           options.endWithLauncher ? ::getpid() : 0};
    // No handler of this process may run in the child, which shares its memory.
    sigset_t all;
    sigset_t previousMask;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previousMask);
    pid_t pid = startChild(start);
    int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(outputPipe[1]);
    ::close(statusPipe[1]);
    if (pid < 0)
    {
        ::close(outputPipe[0]);
        ::close(statusPipe[0]);
        throw Poco::SystemException("Cannot start " + program, forkError);
    }
    // Both sides set the group, so it exists whichever runs first.
    ::setpgid(pid, pid);

    // The status pipe closes on exec; before that the child reports failures.
    ChildReport report{0, 0};
    std::optional<ChildReport> failure;
    for (;;)
    {
        ssize_t count = ::read(statusPipe[0], &report, sizeof(report));
        if (count < 0 && errno == EINTR)
            continue;
        if (count != static_cast<ssize_t>(sizeof(report)))
            break;
        if (report.stage == stagePriorityRefused)
            logPriorityRefused(static_cast<int>(pid), niceValue, report.error);
        else
            failure = report;
    }
    ::close(statusPipe[0]);
    if (failure)
    {
        ::close(outputPipe[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        std::string what = failure->stage == stageWorkingDirectory
                               ? "Cannot change to working directory '" + options.workingDirectory + "' for "
                           : failure->stage == stageConfinement ? "Cannot confine "
                                                                : "Cannot start ";
        throw Poco::SystemException(what + program + ": " + std::strerror(failure->error),
                                    failure->error != 0 ? failure->error : -1);
    }

    // Recorded once it runs the program: a run after this process was killed
    // ends what the group still holds.
    if (confinement)
        ConfinedGroups::noteStarted(pid);
    auto state = std::make_shared<State>();
    state->pid = pid;
    state->confined = confinement != nullptr;
    state->outputFd = outputPipe[0];
    state->outputBound = options.outputBound;
    state->endGroupWithChild = options.endGroupWithChild;
    try
    {
        std::thread(&State::watch, state).detach();
    }
    catch (const std::system_error& error)
    {
        // Without its watcher nobody would drain or reap the child.
        ::kill(-pid, SIGKILL);
        ::close(state->outputFd);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        if (state->confined)
            ConfinedGroups::noteEnded(pid);
        throw Poco::SystemException("Cannot watch " + program + ": " + error.what(), error.code().value());
    }
    return std::shared_ptr<ChildProcess>(new ChildProcess(state));
}

int ChildProcess::id() const
{
    return state_->pid;
}

std::optional<int> ChildProcess::tryWait()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->exitCode;
}

int ChildProcess::wait()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->exitCode.has_value(); });
    return *state_->exitCode;
}

std::optional<int> ChildProcess::waitFor(long milliseconds)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::milliseconds(std::max(0L, milliseconds)),
                             [this] { return state_->exitCode.has_value(); });
    return state_->exitCode;
}

std::string ChildProcess::readAvailable()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::string text;
    text.swap(state_->output);
    return text;
}

std::string ChildProcess::readToEnd()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->outputClosed; });
    std::string text;
    text.swap(state_->output);
    return text;
}

void ChildProcess::kill()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Once the child is reaped and the pipe closed, the group may be gone and
    // its number taken by someone else.
    if (state_->exitCode && state_->outputClosed)
        return;
    ::kill(-state_->pid, SIGKILL);
}

unsigned long long ChildProcess::droppedOutputBytes()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->droppedBytes;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options)
{
    std::shared_ptr<ChildProcess> child = ChildProcess::launch(program, arguments, options);
    ProcessResult result;
    result.output = child->readToEnd();
    result.exitCode = child->wait();
    return result;
}
} // namespace Quarn::Platform
