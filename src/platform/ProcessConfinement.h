#pragma once

// Confines a child program to what it was given: it reads and runs only below
// the readable paths, writes only below the writable folders, opens no socket
// at all, and runs within a CPU time, a memory, a process-count and a file-size
// bound. It holds no capability (even where the launcher runs as user 0),
// makes no device, FIFO, socket or link in its writable folders, makes or
// enters no namespace, and stays in the process group it was started in (so
// that killing the group ends everything it started). The child inherits these
// bounds into every program it starts, and nothing can lift them.
//
// The filesystem bounds are the kernel's Landlock rules (ABI 3 at least, so that
// truncating a file is bounded as well; where the kernel offers ABI 4 and 6, TCP
// connects and binds, abstract Unix sockets and signals to processes outside
// are bounded too); a system-call filter refuses socket() and io_uring
// (EACCES), so no network use is left whatever the kernel's ABI, and setsid,
// setpgid, unshare, setns and clone with a new namespace (EPERM). Landlock does not
// bound looking up a path (stat), only opening it.
//
// The rules are prepared in the launching process (the constructor: files are
// opened, the rule set made); applyInChild() runs in the child between fork and
// exec and makes only system calls.
//
// Where the kernel lacks what is needed, available() says why; a launcher that
// asks for confinement there fails (Poco::SystemException): a confined child
// never runs unconfined.

#include <optional>
#include <string>
#include <vector>

#include <linux/filter.h>

namespace Quarn::Platform
{
struct ConfinementRules
{
    // Files and folders the child may read and run (a folder: everything below it).
    std::vector<std::string> readable;
    // Folders the child may read and change everything below.
    std::vector<std::string> writable;
    // Seconds of CPU time; the kernel then ends the child (SIGXCPU, then SIGKILL). 0: no bound.
    unsigned long cpuSeconds = 0;
    // Bytes of memory the child may allocate (its data: heap and private
    // writable mappings, the kernel's RLIMIT_DATA); allocations beyond fail.
    // Address space it only reserves (PROT_NONE) or maps to read (its input,
    // its libraries) does not count: a compiler maps its input and libraries
    // and reserves far more than it uses. 0: no bound.
    unsigned long long memoryBytes = 0;
    // Processes (and threads) of the child's user beyond which a fork fails:
    // the kernel counts every process of the user, so a launcher sets it to
    // what runs already plus the child's share (see processesOfThisUser). The
    // kernel does not hold user 0 to it. 0: no bound.
    unsigned long processes = 0;
    // Bytes a file may grow to; a write beyond fails and the kernel sends
    // SIGXFSZ, which ends the child. 0: no bound.
    unsigned long long fileBytes = 0;
};

// The bound a confined child may have ended at.
enum class ConfinementBound
{
    None,
    CpuTime,  // SIGXCPU
    FileSize, // SIGXFSZ
    Memory,   // its output names a refused allocation
    Access,   // its output names a refused access (EACCES, EPERM)
    Signal    // another signal ended it (a crash after a refused allocation, a kill)
};

class ProcessConfinement
{
public:
    // Set (to any value) in the environment of a process, it makes available()
    // report that no confinement is possible. For tests of the refusal only.
    static constexpr const char* kSimulateUnavailableVariable = "QUARN_TEST_NO_SANDBOX";
    // A folder named in this variable of a process's environment is writable
    // for every child it confines: for tests whose stand-in compiler records its
    // runs beside itself.
    static constexpr const char* kTestWritableVariable = "QUARN_TEST_SANDBOX_WRITABLE";
    // The lowest Landlock ABI that bounds every change of a file.
    static constexpr int kLowestAbi = 3;

    // Empty when children can be confined here; otherwise why not. Asks the
    // kernel each time.
    static std::optional<std::string> unavailableReason();
    // The Landlock ABI of the running kernel; 0 where it has none.
    static int landlockAbi();
    // The system's files that a compiler and the shell of its driver read:
    // programs, libraries, headers of the system, the locale, /etc/ld.so.cache
    // and the null device (those that exist).
    static std::vector<std::string> systemReadable();

    // Whether a confined child that ended with the exit code (128 + the signal
    // for a child that a signal ended) and output may have ended at one of its
    // bounds: a signal ended it (the CPU bound, a crash after a refused
    // allocation), or its output names a refused access or allocation.
    static bool mayHaveEndedAtABound(int exitCode, const std::string& output);
    // Which bound that was, by the same signs (a refused allocation before a
    // refused access, either before the signal that ended it); None when it
    // ended at none.
    static ConfinementBound boundReached(int exitCode, const std::string& output);
    // The processes and threads that run as this process's real user now.
    static unsigned long processesOfThisUser();

    // Prepares the rules. Paths that do not exist are left out. Throws
    // Poco::SystemException where the kernel cannot confine (see
    // unavailableReason) or refuses the rules.
    explicit ProcessConfinement(const ConfinementRules& rules);
    ~ProcessConfinement();
    ProcessConfinement(const ProcessConfinement&) = delete;
    ProcessConfinement& operator=(const ProcessConfinement&) = delete;

    // In the child between fork and exec (system calls only, no allocation):
    // applies the limits, forbids gaining privileges, installs the system-call
    // filter and the Landlock rules. 0 on success, else the failing call's errno.
    int applyInChild() const noexcept;

private:
    static void dropCapabilities() noexcept;
    void addPathRule(const std::string& path, unsigned long long access);
    void addGroupsToReach(const std::string& path);

    // A launcher of user 0 loses its right to pass any folder with its
    // capabilities: the child keeps, as groups of its own, the groups of the
    // folders on the way to its paths that user 0 does not own (the data tree
    // of the service account's group), so it reaches what it was given.
    static constexpr int kMaxGroupsToReach = 16;
    unsigned groupsToReach[kMaxGroupsToReach] = {};
    int groupsToReachCount = 0;

    int rulesetFd = -1;
    unsigned long long handledFs = 0;
    ConfinementRules limits;
    std::vector<sock_filter> filter;
    sock_fprog program{};
};
} // namespace Quarn::Platform
