/*
 * Runs the solution enabler as a POCO application. The constructor records the single instance and
 * starts networking, and defineOptions and handleOption turn the command line into a solution
 * path, an install bin path and mode flags. main then either stops after help or calls runEnabler,
 * which sets up logging, runs one SolutionEnabler with the collected settings and maps its result
 * to an exit code. Any exception escaping runEnabler is logged and becomes the data-error exit
 * code. Logging is shut down at the end of runEnabler and again in the destructor.
 */
#include "tools/quarn-vs-solution-enabler/QuarnApplication.h"

#include "tools/quarn-vs-solution-enabler/SolutionEnabler.h"
#include "tools/quarn-vs-solution-enabler/SolutionEnablerTexts.h"
#include "utils/File.h"
#include "utils/InstallPaths.h"
#include "utils/Logging.h"
#include "utils/ProgramLogging.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Net/Net.h>
#include <Poco/Stopwatch.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>

#include <exception>
#include <iostream>

namespace Quarn::Tools
{
namespace
{
// Set by the constructor and cleared by the destructor, so instance() yields the most recently
// constructed application, and null once that application is gone.
QuarnApplication* theApplication = nullptr;

Poco::Logger& log()
{
    return Poco::Logger::root();
}

// An option that may be given once and is not required.
Poco::Util::Option option(const char* name, const char* shortName, const char* help)
{
    return Poco::Util::Option(name, shortName, help).required(false).repeatable(false);
}
} // namespace

QuarnApplication::QuarnApplication()
    : description(Texts::DESCRIPTION), appName(Texts::APP_NAME),
      productName(Utils::ProgramTexts::kProductName), version(Utils::programVersion())
{
    theApplication = this;
    Poco::Net::initializeNetwork();
}

QuarnApplication::~QuarnApplication()
{
    theApplication = nullptr;
    shutdownLogging();
}

QuarnApplication* QuarnApplication::instance()
{
    return theApplication;
}

void QuarnApplication::defineOptions(Poco::Util::OptionSet& options)
{
    Poco::Util::Application::defineOptions(options);
    options.addOption(option(Texts::OPT_VERSION, "v", Texts::HELP_VERSION).group(Texts::GROUP_HELP));
    options.addOption(option(Texts::OPT_INFO, "i", Texts::HELP_INFO).group(Texts::GROUP_HELP));
    options.addOption(option(Texts::OPT_HELP, "h", Texts::HELP_INFO).group(Texts::GROUP_HELP));
    // The solution is the one required option; an empty install bin path is replaced in runEnabler
    // by the directory that installPaths reports.
    options.addOption(option(Texts::OPT_SOLUTION, "s", Texts::HELP_SOLUTION)
                          .required(true)
                          .argument(Texts::ARG_FILE, true));
    options.addOption(option(Texts::OPT_INSTALL_BIN_PATH, "t", Texts::HELP_INSTALL_BIN_PATH)
                          .argument(Texts::ARG_PATH, true));
    // Because they share a group, enable and disable exclude each other, as the three help options
    // do; when neither is given, enable keeps its default of true.
    options.addOption(option(Texts::OPT_ENABLE, "e", Texts::HELP_ENABLE).group(Texts::GROUP_BUILD_MODE));
    options.addOption(option(Texts::OPT_DISABLE, "d", Texts::HELP_DISABLE).group(Texts::GROUP_BUILD_MODE));
    options.addOption(option(Texts::OPT_DEBUG_BINARIES, "g", Texts::HELP_DEBUG_BINARIES));
}

void QuarnApplication::handleOption(const std::string& name, const std::string& value)
{
    if (name == Texts::OPT_SOLUTION)
        solution = value;
    else if (name == Texts::OPT_INSTALL_BIN_PATH)
        installBinPath = value;
    else if (name == Texts::OPT_ENABLE)
        enable = true;
    else if (name == Texts::OPT_DISABLE)
        enable = false;
    else if (name == Texts::OPT_DEBUG_BINARIES)
        useDebugBinaries = true;
    else if (name == Texts::OPT_VERSION || name == Texts::OPT_HELP || name == Texts::OPT_INFO)
        displayHelp();
}

// Prints the version and the formatted option help, stops option processing and sets helpShown, so
// main returns kExitOk without touching any solution.
void QuarnApplication::displayHelp()
{
    std::cout << Texts::VERSION_PREFIX << version.toString() << "\n\n";
    Poco::Util::HelpFormatter formatter(options());
    formatter.setCommand(commandName());
    formatter.setUsage(Texts::USAGE);
    formatter.setHeader(description);
    formatter.format(std::cout);
    std::cout.flush();
    stopOptionsProcessing();
    helpShown = true;
}

int QuarnApplication::main(const std::vector<std::string>&)
{
    // Help was already printed during option handling, so the run ends here with success.
    if (helpShown)
        return Utils::ProgramTexts::kExitOk;
    try
    {
        return runEnabler();
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR(Texts::LOG_POCO_ERROR, e.message(), e.code());
    }
    catch (const std::exception& e)
    {
        QUARN_LOG_ERROR(Texts::LOG_STD_ERROR, std::string(e.what()));
    }
    catch (...)
    {
        QUARN_LOG_ERROR(Texts::LOG_UNKNOWN_ERROR);
    }
    // Reached only through one of the catch blocks, because runEnabler's own result is returned
    // directly.
    return Utils::ProgramTexts::kExitDataError;
}

int QuarnApplication::runEnabler()
{
    // The stopwatch counts microseconds, so LOG_FINISHED divides by one million: 2345000 elapsed
    // is logged as 2.345 secs.
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    setupLogging();

    if (log().debug())
    {
        std::string currentPath;
        Utils::getCurrentDirectory(currentPath);
        QUARN_LOG_DEBUG(Texts::LOG_CURRENT_PATH, currentPath);
        QUARN_LOG_DEBUG(Texts::LOG_COMMAND_PATH, commandPath());
    }
    Utils::logStartupLine(Poco::Message::PRIO_INFORMATION, description,
                          Utils::ProgramTexts::kBuiltOnSolutionEnabler);

    // An explicit --quarn-install-bin-path wins over the installed location; the chosen directory
    // becomes the CLToolPath text written into user files.
    const std::string binPath = installBinPath.empty() ? installPaths.getInstallBinPath() : installBinPath;
    SolutionEnabler enabler(binPath, solution, enable, useDebugBinaries);
    // Only the enabler's own result chooses between kExitOk and kExitFailed; a thrown exception
    // leaves this function and is mapped by main.
    const int exitCode = enabler.process() ? Utils::ProgramTexts::kExitOk : Utils::ProgramTexts::kExitFailed;

    stopwatch.stop();
    if (log().debug())
    {
        QUARN_LOG_DEBUG(Texts::LOG_FINISHED, stopwatch.elapsed() / 1000000.0);
        QUARN_LOG_DEBUG(Utils::ProgramTexts::kCleaningUp);
    }
    shutdownLogging();
    return exitCode;
}

void QuarnApplication::setupLogging()
{
    // The log file path is built from installPaths and appName, so every run of this tool writes
    // to the same program log.
    Utils::setupProgramLogging(config(), Utils::programLogFilePath(installPaths, appName, true));
}

void QuarnApplication::shutdownLogging()
{
    Utils::shutdownLogging(Poco::Message::PRIO_DEBUG);
}
} // namespace Quarn::Tools
