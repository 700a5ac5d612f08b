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
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR(Texts::STATUS_THREAD_ERROR, e.displayText());
    }
    catch (const std::exception& e)
    {
        QUARN_LOG_ERROR(Texts::STATUS_THREAD_STD_ERROR, std::string(e.what()));
    }
    catch (...)
    {
        QUARN_LOG_ERROR(Texts::STATUS_THREAD_UNKNOWN_ERROR);
    }
    QUARN_LOG_TRACE(Texts::STATUS_THREAD_FINISHED);
}
} // namespace Quarn::Monitor
