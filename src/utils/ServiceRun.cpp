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
        logAt(Poco::Message::PRIO_INFORMATION, __FILE__, __LINE__, ProgramTexts::kStopRequestReceived);
        stop();
        return ProgramTexts::kExitOk;
    }
    catch (const Poco::Exception& e)
    {
        logAt(Poco::Message::PRIO_ERROR, __FILE__, __LINE__, Texts::APP_EXITED_WITH_ERROR_CODE,
              e.displayText(), e.code());
    }
    catch (const std::exception& e)
    {
        logAt(Poco::Message::PRIO_ERROR, __FILE__, __LINE__, Texts::APP_EXITED_WITH_ERROR,
              std::string(e.what()));
    }
    catch (...)
    {
        logAt(Poco::Message::PRIO_ERROR, __FILE__, __LINE__, Texts::APP_EXITED_WITH_UNKNOWN_ERROR);
    }
    cleanUp();
    return ProgramTexts::kExitSoftware;
}
} // namespace Quarn::Utils
