/*
 * Starts the hook's application: a Poco exception thrown while initialising from the arguments is
 * logged and exits with the configuration code; otherwise run() gives the exit code.
 */
#include "hooks/quarn-cl/QuarnApplication.h"
#include "platform/Platform.h"
#include "utils/ProgramTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

int main(int argc, char** argv)
{
    Quarn::Platform::ignoreSigPipe();
    Poco::AutoPtr<Quarn::Hook::QuarnApplication> application = new Quarn::Hook::QuarnApplication;
    try
    {
        application->init(argc, argv);
    }
    catch (const Poco::Exception& e)
    {
        application->logger().log(e);
        return Quarn::Utils::ProgramTexts::kExitConfig;
    }
    return application->run();
}
