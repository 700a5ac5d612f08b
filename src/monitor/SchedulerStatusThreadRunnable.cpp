#include "monitor/SchedulerStatusThreadRunnable.h"

#include "monitor/MonitorLog.h"
#include "monitor/MonitorTexts.h"
#include "monitor/SchedulerClient.h"

#include <exception>

namespace Quarn::Monitor
{
void SchedulerStatusThreadRunnable::run()
{
    MONITOR_TRACE(Texts::STATUS_THREAD_STARTED);
    try
    {
        client->run();
    }
    catch (const Poco::Exception& e)
    {
        MONITOR_ERROR(Texts::STATUS_THREAD_ERROR, e.displayText());
    }
    catch (const std::exception& e)
    {
        MONITOR_ERROR(Texts::STATUS_THREAD_STD_ERROR, std::string(e.what()));
    }
    catch (...)
    {
        MONITOR_ERROR(Texts::STATUS_THREAD_UNKNOWN_ERROR);
    }
    MONITOR_TRACE(Texts::STATUS_THREAD_FINISHED);
}
} // namespace Quarn::Monitor
