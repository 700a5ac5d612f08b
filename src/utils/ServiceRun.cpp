/*
 * Runs a service's lifetime: start it, block until a termination signal, stop it, and turn the
 * outcome into an exit code. An exception from start, the wait or stop is logged according to its
 * type, then cleanUp runs and the failure code is returned.
 */
#include "utils/ServiceRun.h"

#include "platform/TerminationSignals.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/ProgramTexts.h"

#include <Poco/Exception.h>

#include <exception>
#include <string>

namespace Quarn::Utils
{
int runService(const std::function<void()>& start, const std::function<void()>& stop,
               const std::function<void()>& cleanUp)
{
    try
    {
        start();
        Platform::waitForTerminationSignal();
        QUARN_LOG_INFO(ProgramTexts::kStopRequestReceived);
        stop();
        return ProgramTexts::kExitOk;
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR(Texts::APP_EXITED_WITH_ERROR_CODE, e.displayText(), e.code());
    }
    catch (const std::exception& e)
    {
        QUARN_LOG_ERROR(Texts::APP_EXITED_WITH_ERROR, std::string(e.what()));
    }
    catch (...)
    {
        QUARN_LOG_ERROR(Texts::APP_EXITED_WITH_UNKNOWN_ERROR);
    }
    // Reached only after an exception, since a normal stop returns above, so cleanUp never runs on
    // success.
    cleanUp();
    return ProgramTexts::kExitSoftware;
}
} // namespace Quarn::Utils
