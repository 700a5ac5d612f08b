#include "platform/ProcessPriority.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace Quarn::Platform
{
namespace
{
const char* const priorityRefusedText = "Could not set process priority to nice %d : %s (errno %d)";

std::atomic<bool> priorityWarningGiven{false};
} // namespace

int niceValueOf(ProcessPriority priority)
{
    switch (priority)
    {
    case ProcessPriority::High:
        return -10;
    case ProcessPriority::BelowNormal:
        return 10;
    case ProcessPriority::Normal:
    default:
        return 0;
    }
}

void warnPriorityRefused(ProcessPriority priority, int errorCode)
{
    if (priorityWarningGiven.exchange(true))
        return;
    Poco::Logger& logger = Poco::Logger::root();
    if (logger.warning())
        logger.warning(Poco::format(priorityRefusedText, niceValueOf(priority),
                                    std::string(std::strerror(errorCode)), errorCode),
                       __FILE__, __LINE__);
}

bool setProcessPriority(pid_t pid, ProcessPriority priority)
{
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), niceValueOf(priority)) == 0)
        return true;
    warnPriorityRefused(priority, errno);
    return false;
}
} // namespace Quarn::Platform
