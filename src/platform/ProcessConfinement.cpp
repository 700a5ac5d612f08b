#include "platform/ProcessConfinement.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// A sanitizer build reserves far more address space than any bound on it, and
// the child runs instrumented code between the bound and its exec: there the
// memory bound is left out (the processor-time bound holds).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

namespace Quarn::Platform
{
namespace
{
// The kernel's Landlock interface, written out here: the system's headers may
// predate the ABI this code uses.
constexpr long kCreateRuleset = 444;
constexpr long kAddRule = 445;
constexpr long kRestrictSelf = 446;
constexpr unsigned kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

struct RulesetAttr
{
    unsigned long long handledAccessFs;
    unsigned long long handledAccessNet; // ABI 4
    unsigned long long scoped;           // ABI 6
};

struct __attribute__((packed)) PathBeneathAttr
{
    unsigned long long allowedAccess;
    int parentFd;
};

constexpr unsigned long long kFsExecute = 1ull << 0;
constexpr unsigned long long kFsWriteFile = 1ull << 1;
constexpr unsigned long long kFsReadFile = 1ull << 2;
constexpr unsigned long long kFsReadDir = 1ull << 3;
constexpr unsigned long long kFsMakeChar = 1ull << 6;
constexpr unsigned long long kFsMakeSock = 1ull << 9;
constexpr unsigned long long kFsMakeFifo = 1ull << 10;
constexpr unsigned long long kFsMakeBlock = 1ull << 11;
constexpr unsigned long long kFsMakeSym = 1ull << 12;
constexpr unsigned long long kFsAbi1 = (1ull << 13) - 1; // execute .. make symbolic link
constexpr unsigned long long kFsRefer = 1ull << 13;      // ABI 2
constexpr unsigned long long kFsTruncate = 1ull << 14;   // ABI 3
constexpr unsigned long long kFsIoctlDev = 1ull << 15;   // ABI 5
// What may be granted on a file (not a folder).
constexpr unsigned long long kFsFileRights =
    kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;
constexpr unsigned long long kFsRead = kFsExecute | kFsReadFile | kFsReadDir;
// What a writable folder does not grant: only regular files and folders are
// made there, no device, FIFO, socket or link that a reader could follow.
constexpr unsigned long long kFsSpecialFiles =
    kFsMakeChar | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
constexpr unsigned long long kNetBindTcp = 1ull << 0;
constexpr unsigned long long kNetConnectTcp = 1ull << 1;
constexpr unsigned long long kScopeAbstractUnixSocket = 1ull << 0;
constexpr unsigned long long kScopeSignal = 1ull << 1;

constexpr const char* kNullDevice = "/dev/null";
// How a child tells of a refused allocation, and of a refused access (EACCES, EPERM).
const char* const kMemoryTexts[] = {"out of memory", "Cannot allocate memory", "bad_alloc"};
const char* const kAccessTexts[] = {"Permission denied", "Operation not permitted"};

template <size_t N> bool namesAny(const std::string& output, const char* const (&texts)[N])
{
    for (const char* text : texts)
        if (output.find(text) != std::string::npos)
            return true;
    return false;
}
const char* const kSystemReadable[] = {"/usr/bin", "/usr/lib",     "/usr/lib64",        "/lib",
                                       "/lib64",   "/usr/include", "/usr/share/locale", "/etc/ld.so.cache"};

unsigned long long handledFsOf(int abi)
{
    unsigned long long handled = kFsAbi1;
    if (abi >= 2)
        handled |= kFsRefer;
    if (abi >= 3)
        handled |= kFsTruncate;
    if (abi >= 5)
        handled |= kFsIoctlDev;
    return handled;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

sock_filter statement(unsigned short code, unsigned value)
{
    return sock_filter{code, 0, 0, value};
}

sock_filter jumpIfEqual(unsigned value, unsigned char skipIfEqual, unsigned char skipIfNot)
{
    return sock_filter{static_cast<unsigned short>(BPF_JMP | BPF_JEQ | BPF_K), skipIfEqual, skipIfNot, value};
}

// socket() and io_uring (whose operations open sockets past the filter) fail
// with EACCES; leaving the process group (setsid, setpgid), which would let a
// program outlive its job, and making or entering namespaces fail with EPERM;
// clone3, whose flags a filter cannot read, with ENOSYS (the C library then
// uses clone, whose flags it reads). A system call of another architecture
// ends the process.
std::vector<sock_filter> systemCallFilter()
{
#if defined(__x86_64__)
    const unsigned refuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
    const unsigned forbid = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    const unsigned unknown = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
    const unsigned x32Bit = 0x40000000u;
    const unsigned newNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                   CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
    return {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jumpIfEqual(AUDIT_ARCH_X86_64, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        sock_filter{static_cast<unsigned short>(BPF_JMP | BPF_JGE | BPF_K), 0, 1, x32Bit},
        statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        jumpIfEqual(SYS_socket, 14, 0),
        jumpIfEqual(SYS_io_uring_setup, 13, 0),
        jumpIfEqual(SYS_io_uring_enter, 12, 0),
        jumpIfEqual(SYS_io_uring_register, 11, 0),
        jumpIfEqual(SYS_setsid, 9, 0),
        jumpIfEqual(SYS_setpgid, 8, 0),
        jumpIfEqual(SYS_unshare, 7, 0),
        jumpIfEqual(SYS_setns, 6, 0),
        jumpIfEqual(SYS_clone3, 7, 0),
        jumpIfEqual(SYS_clone, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // clone: its flags are the low word of the first argument.
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
        sock_filter{static_cast<unsigned short>(BPF_JMP | BPF_JSET | BPF_K), 1, 0, newNamespaces},
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        statement(BPF_RET | BPF_K, forbid),
        statement(BPF_RET | BPF_K, refuse),
        statement(BPF_RET | BPF_K, unknown),
    };
#else
    return {};
#endif
}
} // namespace

int ProcessConfinement::landlockAbi()
{
    const long abi = ::syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

std::optional<std::string> ProcessConfinement::unavailableReason()
{
    if (Poco::Environment::has(kSimulateUnavailableVariable))
        return std::string("no confinement, as ") + kSimulateUnavailableVariable + " asks (a test)";
#if !defined(__x86_64__)
    return std::string("no system-call filter is written for this architecture");
#endif
    const long abi = ::syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
    if (abi < 0)
        return std::string("the kernel offers no Landlock (") + std::strerror(errno) + ")";
    if (abi < kLowestAbi)
        return "the kernel's Landlock ABI " + std::to_string(abi) + " is older than ABI " +
               std::to_string(kLowestAbi);
    return std::nullopt;
}

std::vector<std::string> ProcessConfinement::systemReadable()
{
    std::vector<std::string> paths;
    for (const char* path : kSystemReadable)
        if (exists(path))
            paths.push_back(path);
    return paths;
}

bool ProcessConfinement::mayHaveEndedAtABound(int exitCode, const std::string& output)
{
    return boundReached(exitCode, output) != ConfinementBound::None;
}

ConfinementBound ProcessConfinement::boundReached(int exitCode, const std::string& output)
{
    if (exitCode == 0)
        return ConfinementBound::None;
    if (exitCode == 128 + SIGXCPU)
        return ConfinementBound::CpuTime;
    if (exitCode == 128 + SIGXFSZ)
        return ConfinementBound::FileSize;
    if (namesAny(output, kMemoryTexts))
        return ConfinementBound::Memory;
    if (namesAny(output, kAccessTexts))
        return ConfinementBound::Access;
    if (exitCode > 128 && exitCode < 128 + NSIG)
        return ConfinementBound::Signal;
    return ConfinementBound::None;
}

unsigned long ProcessConfinement::processesOfThisUser()
{
    const uid_t user = ::getuid();
    unsigned long count = 0;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr)
        return 0;
    while (const dirent* entry = ::readdir(processes))
    {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        struct stat info;
        const std::string tasks = std::string("/proc/") + entry->d_name + "/task";
        // A process's folder belongs to its user; its task folder links one
        // entry per thread besides "." and "..".
        if (::stat(tasks.c_str(), &info) == 0 && info.st_uid == user && info.st_nlink > 2)
            count += static_cast<unsigned long>(info.st_nlink - 2);
    }
    ::closedir(processes);
    return count;
}

ProcessConfinement::ProcessConfinement(const ConfinementRules& rules) : limits(rules)
{
    if (const auto reason = unavailableReason())
        throw Poco::SystemException("Cannot confine a child: " + *reason, ENOSYS);
    const int abi = landlockAbi();
    handledFs = handledFsOf(abi);
    RulesetAttr attr{handledFs, abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
                     abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0};
    // An older kernel knows only the leading fields.
    const size_t size = abi >= 6   ? sizeof(RulesetAttr)
                        : abi >= 4 ? 2 * sizeof(unsigned long long)
                                   : sizeof(unsigned long long);
    const long fd = ::syscall(kCreateRuleset, &attr, size, 0u);
    if (fd < 0)
        throw Poco::SystemException("Cannot make a Landlock rule set", errno);
    rulesetFd = static_cast<int>(fd);
    try
    {
        for (const std::string& path : rules.readable)
            addPathRule(path, kFsRead);
        for (const std::string& path : rules.writable)
            addPathRule(path, handledFs & ~kFsSpecialFiles);
        if (::geteuid() == 0)
            for (const auto* paths : {&rules.readable, &rules.writable})
                for (const std::string& path : *paths)
                    addGroupsToReach(path);
        const std::string testWritable = Poco::Environment::get(kTestWritableVariable, "");
        if (!testWritable.empty())
            addPathRule(testWritable, handledFs);
        addPathRule(kNullDevice, kFsReadFile | kFsWriteFile | kFsTruncate | kFsIoctlDev);
    }
    catch (...)
    {
        ::close(rulesetFd);
        throw;
    }
    filter = systemCallFilter();
    program.len = static_cast<unsigned short>(filter.size());
    program.filter = filter.data();
}

ProcessConfinement::~ProcessConfinement()
{
    if (rulesetFd >= 0)
        ::close(rulesetFd);
}

void ProcessConfinement::addPathRule(const std::string& path, unsigned long long access)
{
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return; // nothing there to reach
    struct stat info;
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    PathBeneathAttr rule{(folder ? access : access & kFsFileRights) & handledFs, fd};
    const long result = ::syscall(kAddRule, rulesetFd, kRulePathBeneath, &rule, 0u);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        throw Poco::SystemException("Cannot add the Landlock rule for '" + path + "'", error);
}

void ProcessConfinement::addGroupsToReach(const std::string& path)
{
    for (std::string folder = path; !folder.empty();)
    {
        struct stat info;
        const auto end = groupsToReach + groupsToReachCount;
        if (::stat(folder.c_str(), &info) == 0 && info.st_uid != 0 && info.st_gid != 0 &&
            std::find(groupsToReach, end, info.st_gid) == end && groupsToReachCount < kMaxGroupsToReach)
            groupsToReach[groupsToReachCount++] = info.st_gid;
        const std::string::size_type slash = folder.find_last_of('/');
        folder = slash == std::string::npos || folder == "/" ? ""
                 : slash == 0                                ? "/"
                                                             : folder.substr(0, slash);
    }
}

// No capability is left, in this program or any it runs: none in the bounding
// set (which a program of user 0 gets at its start), none inherited, none
// ambient, none held. Where this process has none to drop (it runs as another
// user) the calls that need one fail, and nothing was there to lose.
void ProcessConfinement::dropCapabilities() noexcept
{
    ::syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    for (unsigned long capability = 0; capability < 64; ++capability)
        ::syscall(SYS_prctl, PR_CAPBSET_DROP, capability, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {{0, 0, 0}, {0, 0, 0}};
    ::syscall(SYS_capset, &header, none);
}

// Between vfork and exec only plain system calls: no library wrapper that a
// sanitizer intercepts runs in the child while it shares the parent's memory.
int ProcessConfinement::applyInChild() const noexcept
{
    if (limits.cpuSeconds != 0)
    {
        // The soft bound sends SIGXCPU; the hard one, a second later, SIGKILL.
        const rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
        if (::syscall(SYS_prlimit64, 0, RLIMIT_CPU, &cpu, nullptr) != 0)
            return errno;
    }
    if (limits.memoryBytes != 0 && !kSanitizerBuild)
    {
        const rlimit memory{limits.memoryBytes, limits.memoryBytes};
        if (::syscall(SYS_prlimit64, 0, RLIMIT_DATA, &memory, nullptr) != 0)
            return errno;
    }
    if (limits.processes != 0)
    {
        const rlimit processes{limits.processes, limits.processes};
        if (::syscall(SYS_prlimit64, 0, RLIMIT_NPROC, &processes, nullptr) != 0)
            return errno;
    }
    if (limits.fileBytes != 0)
    {
        const rlimit fileSize{limits.fileBytes, limits.fileBytes};
        if (::syscall(SYS_prlimit64, 0, RLIMIT_FSIZE, &fileSize, nullptr) != 0)
            return errno;
    }
    if (groupsToReachCount > 0 && ::syscall(SYS_setgroups, groupsToReachCount, groupsToReach) != 0)
        return errno;
    dropCapabilities();
    if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    if (program.len == 0 || ::syscall(SYS_prctl, PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return program.len == 0 ? ENOSYS : errno;
    if (::syscall(kRestrictSelf, rulesetFd, 0u) != 0)
        return errno;
    return 0;
}
} // namespace Quarn::Platform
