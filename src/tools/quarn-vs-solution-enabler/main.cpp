/*
 * Starts the tool: ignores SIGPIPE, initialises the application from the arguments, then runs it;
 * a failed initialisation is logged and ends with the configuration exit code.
 */
#include "platform/Platform.h"
#include "tools/quarn-vs-solution-enabler/QuarnApplication.h"
#include "utils/ProgramTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

int main(int argc, char** argv)
{
    Quarn::Platform::ignoreSigPipe();
    Poco::AutoPtr<Quarn::Tools::QuarnApplication> app = new Quarn::Tools::QuarnApplication;
    try
    {
        app->init(argc, argv);
    }
    catch (const Poco::Exception& e)
    {
        app->logger().log(e);
        return Quarn::Utils::ProgramTexts::kExitConfig;
    }
    return app->run();
}
