// The benches' measure of one process's own processor time apart from its
// children's; built by bench-common.sh when a bench starts, never part of Quarn.
//
//   process-cpu <file> <program> [<argument>...]
//
// Runs <program> with its arguments (standard streams and exit status its own,
// like the program run directly) and, once it has ended but before it is
// reaped, appends to <file> the line "<own> <children>": the clock ticks of
// processor time (user and system) of the program itself, and of the children
// it waited for (theirs, and their own children's), from its /proc stat. Exits
// with the program's status (128 + the signal when a signal ended it), 127
// when it could not be started.

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
// The user, system, children's user and children's system ticks of a process
// that has ended and is not reaped yet; false when its stat cannot be read.
bool ticksOf(pid_t pid, unsigned long long (&ticks)[4])
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    const std::string::size_type end = text.rfind(')');
    if (end == std::string::npos)
        return false;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    // After the name: state (3) ... utime (14), stime (15), cutime (16), cstime (17).
    for (int number = 3; number < 14; ++number)
        fields >> field;
    for (unsigned long long& each : ticks)
        fields >> each;
    return static_cast<bool>(fields);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: process-cpu <file> <program> [<argument>...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0)
        return 127;
    if (pid == 0)
    {
        ::execv(argv[2], argv + 2);
        std::fprintf(stderr, "process-cpu: %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(127);
    }
    siginfo_t info{};
    // Waits for the end without reaping: the stat then holds the final times.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            return 127;
    unsigned long long ticks[4] = {};
    if (ticksOf(pid, ticks))
    {
        std::ofstream out(argv[1], std::ios::app);
        out << ticks[0] + ticks[1] << ' ' << ticks[2] + ticks[3] << '\n';
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
