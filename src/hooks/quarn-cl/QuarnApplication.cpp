/*
 * Runs the hook program: main installs a console-control handler and, unless help was asked for,
 * runMain sets up logging, resolves the agent's address and walks the arguments. An argument
 * starting with "@" is a response file that is copied to the logs directory, parsed and handed to
 * an AgentClient that runs the build. An argument starting with "#" loads a file of environment
 * variables into the process. stopMutex guards stopRequested, agentClient and the logging
 * shutdown, so stop() on the console-control thread either cancels a client that exists or leaves
 * a flag that processResponseFile sees before the build starts. The mainFinished event lets that
 * handler wait for main to end.
 */
#include "hooks/quarn-cl/QuarnApplication.h"

#include "hooks/quarn-cl/HookTexts.h"
#include "platform/ConsoleControl.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/ConfigKeys.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/EnvironmentVarsManager.h"
#include "utils/File.h"
#include "utils/LockedField.h"
#include "utils/Logging.h"
#include "utils/ProgramConfig.h"
#include "utils/ProgramLogging.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"
#include "utils/ServiceEndpoint.h"

#include <Poco/Bugcheck.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Net/Net.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/SignalHandler.h>
#include <Poco/Stopwatch.h>
#include <Poco/Util/OptionSet.h>

#include <atomic>

namespace Quarn::Hook
{
namespace
{
// Read by instance() and by the console-control handler, which can run on another thread. It is
// set in the constructor and cleared in the destructor; while it is null the handler returns false
// without stopping anything.
std::atomic<QuarnApplication*> applicationInstance{nullptr};
// Set as the very last step of main; the console-control handler waits on it.
// Never destroyed: the handler may still wait while the process exits.
Poco::Event& mainFinished()
{
    static Poco::Event* event = new Poco::Event;
    return *event;
}

// Treats directory as a directory even without a trailing separator, so "logs" and "copy.rsp" give
// "logs" joined to "copy.rsp" with the platform's separator.
std::string inDirectory(const std::string& directory, const std::string& fileName)
{
    Poco::Path path(Poco::Path::forDirectory(directory));
    path.setFileName(fileName);
    return path.toString();
}
} // namespace

QuarnApplication::QuarnApplication()
    : description(Texts::DESCRIPTION), appName(Texts::APP_NAME),
      productName(Utils::ProgramTexts::kProductName), version(Utils::programVersion()),
      help(*this, description)
{
    applicationInstance = this;
    // Networking is initialised here, before any AgentClient is created.
    Poco::Net::initializeNetwork();
}

QuarnApplication::~QuarnApplication()
{
    {
        // The client is released under stopMutex, so a stop() on the handler thread cannot cancel
        // it while it is being destroyed.
        std::lock_guard<std::mutex> lock(stopMutex);
        agentClient.reset();
    }
    shutdownLogging();
    // Cleared last, after logging is shut down.
    applicationInstance = nullptr;
}

QuarnApplication& QuarnApplication::instance()
{
    // Read once, so the null check and the returned reference see the same pointer.
    QuarnApplication* application = applicationInstance;
    if (application == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *application;
}

void QuarnApplication::initialize(Poco::Util::Application& self)
{
    // Configuration files go into config() before the base class initialises, so its subsystems
    // already see those values.
    loadConfigurationFiles();
    Poco::Util::Application::initialize(self);
}

void QuarnApplication::defineOptions(Poco::Util::OptionSet& options)
{
    Poco::Util::Application::defineOptions(options);
    help.defineOption(options);
}

void QuarnApplication::loadConfigurationFiles()
{
    // This only records paths and skipped files; they are logged later by setupLogging, because
    // logging does not exist yet at this point.
    Utils::ProgramConfig files(config(), appName, Utils::defaultHookConfigText(), false);
    files.load(Utils::ProgramConfig::executableDirectory(config()), installPaths);
    configFile = files.getProgramConfigPath();
    configDir = files.getConfigDirectory();
    skippedConfigFiles = files.getSkippedFiles();
}

void QuarnApplication::setupLogging()
{
    const std::string logFile = Utils::programLogFilePath(installPaths, appName, true);
    if (Utils::setupProgramLogging(config(), logFile, Texts::DEFAULT_LOGGING_LEVEL))
        QUARN_LOG_INFO(Texts::LOGGING_TO, logFile);
    QUARN_LOG_INFO(Texts::LOADING_CONFIGURATION, configFile);
    Utils::logSkippedConfigFiles(skippedConfigFiles);
}

void QuarnApplication::shutdownLogging()
{
    Utils::shutdownLogging(Poco::Message::PRIO_DEBUG);
}

void QuarnApplication::resolveAgentAddress()
{
    const Utils::ServiceEndpoint agent = Utils::resolveEndpoint(config(), Utils::kHookAgentKeys);
    agentAddress = agent.address;
    agentPort = agent.port;
}

int QuarnApplication::main(const std::vector<std::string>& arguments)
{
    int result = 0;
    // Installed first, so a Ctrl+C at any point during the run reaches stop().
    Platform::setConsoleControlHandler(&QuarnApplication::consoleCtrlHandler);
    // When help is requested nothing is built and the result stays 0.
    if (!help.isRequested())
    {
        try
        {
            result = runMain(arguments);
        }
        catch (const Poco::SignalException& e)
        {
            QUARN_LOG_ERROR(Texts::TRAPPED_SIGNAL_EXCEPTION, e.message(), e.code());
            QUARN_LOG_ERROR(Texts::EXITED_WITH_ERROR_CODE, e.message(), e.code());
            result = Utils::ProgramTexts::kExitDataError;
        }
        catch (const Poco::Exception& e)
        {
            QUARN_LOG_ERROR(Texts::EXITED_WITH_ERROR_CODE, e.message(), e.code());
            result = Utils::ProgramTexts::kExitDataError;
        }
        catch (const std::exception& e)
        {
            QUARN_LOG_ERROR(Texts::EXITED_WITH_ERROR, std::string(e.what()));
            result = Utils::ProgramTexts::kExitDataError;
        }
        catch (...)
        {
            QUARN_LOG_ERROR(Texts::EXITED_WITH_UNKNOWN_ERROR);
            result = Utils::ProgramTexts::kExitDataError;
        }
    }
    // This is set on every path, including help and the error paths, so the handler's wait ends as
    // soon as main is done.
    mainFinished().set();
    QUARN_LOG_DEBUG(Texts::SHUTDOWN_COMPLETE);
    return result;
}

int QuarnApplication::runMain(const std::vector<std::string>& arguments)
{
    // elapsed() is in microseconds, so 2500000 is logged as 2.5 seconds.
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    Utils::Build::CompilerOutput::echo(Texts::BANNER);
    setupLogging();

    Utils::raiseProcessPriorityWhenConfigured(config());
    resolveAgentAddress();

    QUARN_LOG_DEBUG(Texts::CURRENT_WORKING_PATH, Utils::getCurrentDirectory());
    QUARN_LOG_DEBUG(Texts::PROCESS_COMMAND_PATH, config().getString(Utils::ConfigKeys::kApplicationPath, ""));
    Utils::logStartupLine(Poco::Message::PRIO_DEBUG, description, Utils::ProgramTexts::kBuiltOnHook);

    const int result = processArgs(arguments);
    stopwatch.stop();
    QUARN_LOG_INFO(Texts::FINISHED_BUILD, static_cast<double>(stopwatch.elapsed()) / 1000000.0);
    QUARN_LOG_DEBUG(Utils::ProgramTexts::kCleaningUp);
    {
        // A stop on the console-control thread logs until it is done.
        std::lock_guard<std::mutex> lock(stopMutex);
        shutdownLogging();
    }
    return result;
}

int QuarnApplication::processArgs(const std::vector<std::string>& arguments)
{
    // The directory is captured once, before any argument runs, and every response file's build
    // gets it.
    const std::string currentDirectory = Utils::getCurrentDirectory();
    if (arguments.empty())
        return 1;
    // Only "@" arguments change the result, and each one overwrites it, so the last response file
    // decides. For example, a failing "@a.rsp" followed by a successful "@b.rsp" gives 0.
    int result = 1;
    int number = 0;
    for (const std::string& argument : arguments)
    {
        QUARN_LOG_DEBUG(Texts::ARG_LINE, ++number, argument);
        // An empty argument is skipped because argument[0] is read below.
        if (argument.empty())
            continue;
        // This is the text after the prefix character; "@build.rsp" gives "build.rsp".
        const std::string rest = argument.substr(1);
        switch (argument[0])
        {
        case '@':
            // A cancelled build never ends as a success.
            if (isStopRequested())
                return 1;
            result = processResponseFile(rest, currentDirectory);
            break;
        case '#':
        {
            // The variables apply to the process from here on, so a "#" file affects only the "@"
            // files that follow it. A file that fails to load changes nothing.
            Utils::EnvironmentVarsManager manager;
            if (manager.loadFile(rest))
                manager.applyToProcess();
            break;
        }
        // Any argument with another first character is ignored.
        default:
            break;
        }
    }
    return result;
}

int QuarnApplication::processResponseFile(const std::string& responseFilePath,
                                          const std::string& currentDirectory)
{
    // An empty path names no file (and Poco::File refuses it).
    if (responseFilePath.empty() || !Poco::File(responseFilePath).exists())
    {
        QUARN_LOG_ERROR(Texts::RESPONSE_FILE_MISSING, responseFilePath);
        return 1;
    }
    // Only a regular file is copied and read: a directory would be copied as a whole tree.
    if (!Poco::File(responseFilePath).isFile())
    {
        QUARN_LOG_ERROR(Texts::RESPONSE_FILE_UNREADABLE, responseFilePath);
        return 1;
    }
    // The copy is named after the process id, so hook processes that run at the same time keep
    // separate copies.
    const std::string copyPath = inDirectory(installPaths.getInstallDataLogsPath(),
                                             Poco::format(std::string(Texts::RESPONSE_COPY_FILE_NAME),
                                                          static_cast<unsigned>(Poco::Process::id())));
    // A leftover copy from an earlier process with the same id is removed first; otherwise
    // OPT_FAIL_ON_OVERWRITE would make the copy fail.
    Utils::deleteFile(copyPath);
    Utils::copyFile(responseFilePath, copyPath, Poco::File::OPT_FAIL_ON_OVERWRITE);
    QUARN_LOG_DEBUG(Texts::RESPONSE_FILE_SAVED, copyPath);

    ClExeArgs arguments(responseFilePath);
    if (!arguments.parse())
    {
        QUARN_LOG_ERROR(Texts::RESPONSE_FILE_UNREADABLE, responseFilePath);
        return 1;
    }
    {
        // At most one client is built per process, outside the lock, and later response files
        // reuse it. It is installed under the lock, so stop() either finds it to cancel or leaves
        // stopRequested for the check below.
        std::unique_ptr<AgentClient> created =
            agentClient ? nullptr : std::make_unique<AgentClient>(config(), installPaths);
        std::lock_guard<std::mutex> lock(stopMutex);
        if (created)
            agentClient = std::move(created);
        // A stop after this point cancels the client's run.
        if (stopRequested)
            return 1;
    }
    // The address is set again before every build.
    agentClient->setAgentAddress(agentAddress, agentPort);
    return agentClient->runBuild(arguments, currentDirectory);
}

bool QuarnApplication::isStopRequested()
{
    return Utils::readLocked(stopMutex, stopRequested);
}

void QuarnApplication::stop()
{
    std::lock_guard<std::mutex> lock(stopMutex);
    QUARN_LOG_INFO(Texts::STOPPING_GRACEFULLY);
    // The flag and the cancel happen under the same lock that installs the client, so a stop
    // cannot fall between the two.
    stopRequested = true;
    if (agentClient)
        agentClient->cancel();
    QUARN_LOG_INFO(Texts::FINISHED_STOPPING);
}

bool QuarnApplication::consoleCtrlHandler(int event)
{
    const unsigned long number = static_cast<unsigned long>(event);
    switch (event)
    {
    case Platform::CTRL_C_EVENT:
        QUARN_LOG_INFO(Texts::TRAPPED_CTRL_C, number);
        break;
    case Platform::CTRL_BREAK_EVENT:
        QUARN_LOG_INFO(Texts::TRAPPED_CTRL_BREAK, number);
        break;
    case Platform::CTRL_CLOSE_EVENT:
        QUARN_LOG_INFO(Texts::TRAPPED_CLOSE, number);
        break;
    default:
        QUARN_LOG_WARNING(Texts::TRAPPED_OTHER_SIGNAL, number);
        // For an event it does not know, the handler returns false without stopping the
        // application.
        return false;
    }
    QuarnApplication* application = applicationInstance;
    if (application == nullptr)
        return false;
    application->stop();
    // It waits at most 1000 ms for main to finish. It returns true only if main finished within
    // that time, and false on timeout.
    return mainFinished().tryWait(1000);
}
} // namespace Quarn::Hook
