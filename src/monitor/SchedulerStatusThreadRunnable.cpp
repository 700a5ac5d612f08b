/*
 * Runs the scheduler client's loop on the status thread and catches everything that leaves it, so
 * a failure is logged and the thread still reaches its finished trace.
 */
#include "monitor/SchedulerStatusThreadRunnable.h"

#include "monitor/MonitorTexts.h"
#include "monitor/SchedulerClient.h"
#include "utils/Logging.h"

#include <exception>

namespace Quarn::Monitor
{
void SchedulerStatusThreadRunnable::run()
{
    QUARN_LOG_TRACE(Texts::STATUS_THREAD_STARTED);
    try
    {
        client->run();
    }
    catch (...)
    {
        QUARN_LOG_CURRENT_EXCEPTION(
            {Texts::STATUS_THREAD_ERROR, Texts::STATUS_THREAD_STD_ERROR, Texts::STATUS_THREAD_UNKNOWN_ERROR});
    }
    QUARN_LOG_TRACE(Texts::STATUS_THREAD_FINISHED);
}
} // namespace Quarn::Monitor
