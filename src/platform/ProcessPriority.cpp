/*
 * Maps a priority class to a nice value (Below normal 10, High -10, otherwise 0) and sets it on
 * each thread listed under /proc/<pid>/task. A failed change is reported through
 * logPriorityRefused, whose process-wide flag lets only the first refusal be logged.
 */
#include "platform/ProcessPriority.h"

#include "platform/PlatformTexts.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace Quarn::Platform
{
namespace
{
// Shared by every caller; exchange returns false to exactly one of them.
std::atomic<bool> refusalLogged{false};

// Linux keeps the nice value per thread: set it on each thread of the process.
int setNiceOfAllThreads(int processId, int nice)
{
    int error = 0;
    bool anyThread = false;
    try
    {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(Poco::format("/proc/%d/task", processId)); it != end; ++it)
        {
            int threadId = 0;
            if (!Poco::NumberParser::tryParse(it.name(), threadId))
                continue;
            anyThread = true;
            // ESRCH means the thread ended after it was listed, so it is not a refusal; of several
            // other failures the last errno is returned.
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) != 0 && errno != ESRCH)
                error = errno;
        }
    }
    catch (...)
    {
    }
    // When /proc cannot be read (the iterator throws) or lists no numeric name, the process id
    // itself is set.
    if (!anyThread && ::setpriority(PRIO_PROCESS, static_cast<id_t>(processId), nice) != 0)
        error = errno;
    return error;
}
} // namespace

int niceValueOf(PriorityClass priority)
{
    switch (priority)
    {
    case PriorityClass::BelowNormal:
        return 10;
    case PriorityClass::High:
        return -10;
    case PriorityClass::Normal:
        break;
    }
    return 0;
}

bool setProcessPriorityClass(PriorityClass priority, int processId)
{
    if (processId == 0)
        processId = static_cast<int>(::getpid());
    int nice = niceValueOf(priority);
    int error = setNiceOfAllThreads(processId, nice);
    if (error == 0)
        return true;
    logPriorityRefused(processId, nice, error);
    return false;
}

void logPriorityRefused(int processId, int nice, int error)
{
    if (refusalLogged.exchange(true))
        return;
    poco_warning_f(Poco::Logger::root(), Texts::PRIORITY_REFUSED, processId, nice,
                   std::string(std::strerror(error)));
}
} // namespace Quarn::Platform
