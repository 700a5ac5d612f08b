#include "hooks/quarn-cl/QuarnApplication.h"

#include "hooks/quarn-cl/HookDefaultConfig.h"
#include "hooks/quarn-cl/HookLog.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "platform/ConsoleControl.h"
#include "platform/ProcessPriority.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/Config.h"
#include "utils/EnvironmentVarsManager.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/NetworkInterface.h"

#include <Poco/Bugcheck.h>
#include <Poco/Environment.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Net/Net.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/SignalHandler.h>
#include <Poco/Stopwatch.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>

#include <atomic>
#include <iostream>

namespace Quarn::Hook
{
namespace
{
std::atomic<QuarnApplication*> applicationInstance{nullptr};
// Set as the very last step of main; the console-control handler waits on it.
// Never destroyed: the handler may still wait while the process exits.
Poco::Event& mainFinished()
{
    static Poco::Event* event = new Poco::Event;
    return *event;
}

unsigned parseAgentPort(const std::string& text)
{
    const int port = Poco::NumberParser::parse(text, ',');
    if (port < 1 || port > 65535)
        throw Poco::SyntaxException(Poco::format(std::string(Texts::INVALID_AGENT_PORT), text));
    return static_cast<unsigned>(port);
}

std::string inDirectory(const std::string& directory, const std::string& fileName)
{
    Poco::Path path(Poco::Path::forDirectory(directory));
    path.setFileName(fileName);
    return path.toString();
}
} // namespace

QuarnApplication::QuarnApplication()
    : description(Texts::DESCRIPTION), appName(Texts::APP_NAME), productName(Texts::PRODUCT_NAME),
      version(Texts::VERSION_MAJOR, Texts::VERSION_MINOR, Texts::VERSION_REVISION, Texts::VERSION_HOTFIX)
{
    applicationInstance = this;
    Poco::Net::initializeNetwork();
}

QuarnApplication::~QuarnApplication()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        agentClient.reset();
    }
    cache.reset();
    shutdownLogging();
    applicationInstance = nullptr;
}

QuarnApplication& QuarnApplication::instance()
{
    QuarnApplication* application = applicationInstance;
    if (application == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *application;
}

void QuarnApplication::initialize(Poco::Util::Application& self)
{
    loadConfigurationFiles();
    Poco::Util::Application::initialize(self);
}

void QuarnApplication::uninitialize()
{
    Poco::Util::Application::uninitialize();
}

void QuarnApplication::reinitialize(Poco::Util::Application& self)
{
    Poco::Util::Application::reinitialize(self);
}

void QuarnApplication::defineOptions(Poco::Util::OptionSet& options)
{
    Poco::Util::Application::defineOptions(options);
    options.addOption(
        Poco::Util::Option(Texts::HELP_OPTION, Texts::HELP_SHORT_OPTION, Texts::HELP_DESCRIPTION)
            .required(false)
            .repeatable(false)
            .callback(Poco::Util::OptionCallback<QuarnApplication>(this, &QuarnApplication::handleHelp)));
}

void QuarnApplication::handleHelp(const std::string&, const std::string&)
{
    Poco::Util::HelpFormatter formatter(options());
    formatter.setCommand(commandName());
    formatter.setUsage(Texts::HELP_USAGE);
    formatter.setHeader(description);
    formatter.format(std::cout);
    stopOptionsProcessing();
    helpRequested = true;
}

void QuarnApplication::loadConfigurationFiles()
{
    Poco::Path executableDirectory(config().getString("application.path", ""));
    executableDirectory.setFileName("");
    if (!loadConfigurationFromDirectory(executableDirectory.toString()))
    {
        const std::string directory = installPaths.getInstallDataConfigPath();
        if (!loadConfigurationFromDirectory(directory))
        {
            writeDefaultConfigFiles(directory);
            loadConfigurationFromDirectory(directory);
        }
    }
    installPaths.applyConfig(config());
    installPaths.setInstallDataConfigPath(configDir);
}

bool QuarnApplication::loadConfigurationFromDirectory(const std::string& directory)
{
    if (directory.empty())
        return false;
    bool loaded = false;
    const std::string commonFile = inDirectory(directory, Utils::Texts::COMMON_CONFIG_FILE_NAME);
    if (Poco::File(commonFile).exists())
    {
        loadConfiguration(commonFile, 0);
        loaded = true;
    }
    const std::string hookFile = inDirectory(directory, Texts::HOOK_CONFIG_FILE_NAME);
    if (Poco::File(hookFile).exists())
    {
        loadConfiguration(hookFile, 0);
        configFile = hookFile;
        configDir = Poco::Path(hookFile).parent().toString();
        loaded = true;
    }
    return loaded;
}

void QuarnApplication::writeDefaultConfigFiles(const std::string& directory)
{
    Utils::createDirectories(directory);
    Utils::writeDefaultCommonConfig(
        Poco::File(inDirectory(directory, Utils::Texts::COMMON_CONFIG_FILE_NAME)));
    Utils::writeNewFile(Poco::File(inDirectory(directory, Texts::HOOK_CONFIG_FILE_NAME)),
                        defaultHookConfigText());
}

void QuarnApplication::setupLogging()
{
    if (Utils::getConfigBool(config(), Texts::KEY_LOGGING_ENABLED, true))
    {
        std::string level =
            Utils::getConfigString(config(), Texts::KEY_LOGGING_LEVEL, Texts::DEFAULT_LOGGING_LEVEL);
        if (Poco::Environment::has(Texts::ENV_LOG_LEVEL))
            level = Poco::Environment::get(Texts::ENV_LOG_LEVEL);
        const std::string logFile = inDirectory(installPaths.getInstallDataLogsPath(),
                                                Poco::format(std::string(Texts::LOG_FILE_NAME), appName,
                                                             static_cast<unsigned>(Poco::Process::id())));
        Utils::setupLogging(logFile, level);
        HOOK_INFO(Texts::LOGGING_TO, logFile);
    }
    HOOK_INFO(Texts::LOADING_CONFIGURATION, configFile);
}

void QuarnApplication::shutdownLogging()
{
    HOOK_DEBUG(Texts::SHUTTING_DOWN);
    // Detaching the channels closes the log file. The loggers themselves stay:
    // the application framework holds one of them until the process ends.
    Poco::Logger::setChannel("", nullptr);
}

void QuarnApplication::resolveAgentAddress()
{
    agentPort = Utils::getConfigUInt(config(), Texts::KEY_AGENT_IP_PORT, Texts::DEFAULT_AGENT_PORT);
    if (Poco::Environment::has(Texts::ENV_AGENT_PORT))
        agentPort = parseAgentPort(Poco::Environment::get(Texts::ENV_AGENT_PORT));
    else if (agentPort < 1 || agentPort > 65535)
        throw Poco::SyntaxException(
            Poco::format(std::string(Texts::INVALID_AGENT_PORT), std::to_string(agentPort)));

    if (config().hasProperty(Texts::KEY_AGENT_IP_ADDRESS))
    {
        agentAddress = Utils::getConfigString(config(), Texts::KEY_AGENT_IP_ADDRESS);
        return;
    }
    if (Poco::Environment::has(Texts::ENV_AGENT_ADDRESS))
    {
        agentAddress = Poco::Environment::get(Texts::ENV_AGENT_ADDRESS);
        return;
    }
    const std::string interfaceName = Utils::getDefaultInterfaceName();
    try
    {
        if (!interfaceName.empty())
        {
            agentAddress = Utils::getIPv4Address(interfaceName);
            HOOK_INFO(Texts::NO_AGENT_ADDRESS_CONFIG, interfaceName, agentAddress);
            return;
        }
    }
    catch (const Poco::Exception&)
    {
    }
    agentAddress = Texts::FALLBACK_AGENT_ADDRESS;
    HOOK_INFO(Texts::NO_DEFAULT_INTERFACE, agentAddress);
}

int QuarnApplication::main(const std::vector<std::string>& arguments)
{
    int result = 0;
    Platform::setConsoleControlHandler(&QuarnApplication::consoleCtrlHandler);
    if (!helpRequested)
    {
        try
        {
            result = runMain(arguments);
        }
        catch (const Poco::SignalException& e)
        {
            HOOK_ERROR(Texts::TRAPPED_SIGNAL_EXCEPTION, e.message(), e.code());
            HOOK_ERROR(Texts::EXITED_WITH_ERROR_CODE, e.message(), e.code());
            result = Poco::Util::Application::EXIT_DATAERR;
        }
        catch (const Poco::Exception& e)
        {
            HOOK_ERROR(Texts::EXITED_WITH_ERROR_CODE, e.message(), e.code());
            result = Poco::Util::Application::EXIT_DATAERR;
        }
        catch (const std::exception& e)
        {
            HOOK_ERROR(Texts::EXITED_WITH_ERROR, std::string(e.what()));
            result = Poco::Util::Application::EXIT_DATAERR;
        }
        catch (...)
        {
            HOOK_ERROR(Texts::EXITED_WITH_UNKNOWN_ERROR);
            result = Poco::Util::Application::EXIT_DATAERR;
        }
    }
    mainFinished().set();
    HOOK_DEBUG(Texts::SHUTDOWN_COMPLETE);
    return result;
}

int QuarnApplication::runMain(const std::vector<std::string>& arguments)
{
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    Utils::Build::CompilerOutput::echo(Texts::BANNER);
    setupLogging();

    if (config().getBool(Texts::KEY_ELEVATE_PRIORITY, true))
    {
        HOOK_DEBUG(Texts::RAISING_PRIORITY);
        Platform::setProcessPriorityClass(Platform::PriorityClass::High);
    }
    resolveAgentAddress();

    HOOK_DEBUG(Texts::CURRENT_WORKING_PATH, Utils::getCurrentDirectory());
    HOOK_DEBUG(Texts::PROCESS_COMMAND_PATH, config().getString("application.path", ""));
    HOOK_DEBUG(Texts::START_LINE, description, Poco::Environment::nodeName(), Poco::Environment::osName(),
               Poco::Environment::osVersion());

    cache = std::make_unique<Utils::Cache>();
    cache->initialize(false, installPaths.getInstallDataCachePath(), appName, 0, false, 500);

    const int result = processArgs(arguments);
    stopwatch.stop();
    HOOK_INFO(Texts::FINISHED_BUILD, static_cast<double>(stopwatch.elapsed()) / 1000000.0);
    HOOK_DEBUG(Texts::CLEANING_UP);
    {
        // A stop on the console-control thread logs until it is done.
        std::lock_guard<std::mutex> lock(stopMutex);
        shutdownLogging();
    }
    return result;
}

int QuarnApplication::processArgs(const std::vector<std::string>& arguments)
{
    const std::string currentDirectory = Utils::getCurrentDirectory();
    if (arguments.empty())
        return 1;
    int result = 1;
    int number = 0;
    for (const std::string& argument : arguments)
    {
        HOOK_DEBUG(Texts::ARG_LINE, ++number, argument);
        if (argument.empty())
            continue;
        const std::string rest = argument.substr(1);
        switch (argument[0])
        {
        case '@':
            if (agentClient && agentClient->isCancelled())
                return result;
            result = processResponseFile(rest, currentDirectory);
            break;
        case '#':
        {
            Utils::EnvironmentVarsManager manager;
            if (manager.loadFile(rest))
                manager.applyToProcess();
            break;
        }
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
        HOOK_ERROR(Texts::RESPONSE_FILE_MISSING, responseFilePath);
        return 1;
    }
    // Only a regular file is copied and read: a directory would be copied as a whole tree.
    if (!Poco::File(responseFilePath).isFile())
    {
        HOOK_ERROR(Texts::RESPONSE_FILE_UNREADABLE, responseFilePath);
        return 1;
    }
    const std::string copyPath = inDirectory(installPaths.getInstallDataLogsPath(),
                                             Poco::format(std::string(Texts::RESPONSE_COPY_FILE_NAME),
                                                          static_cast<unsigned>(Poco::Process::id())));
    Utils::deleteFile(copyPath);
    Utils::copyFile(responseFilePath, copyPath, Poco::File::OPT_FAIL_ON_OVERWRITE);
    HOOK_DEBUG(Texts::RESPONSE_FILE_SAVED, copyPath);

    ClExeArgs arguments(responseFilePath);
    if (!arguments.parse())
    {
        HOOK_ERROR(Texts::RESPONSE_FILE_UNREADABLE, responseFilePath);
        return 1;
    }
    if (!agentClient)
    {
        auto created = std::make_unique<AgentClient>(config(), installPaths);
        std::lock_guard<std::mutex> lock(stopMutex);
        agentClient = std::move(created);
    }
    agentClient->setAgentAddress(agentAddress, agentPort);
    return agentClient->runBuild(arguments, currentDirectory);
}

void QuarnApplication::stop()
{
    std::lock_guard<std::mutex> lock(stopMutex);
    HOOK_INFO(Texts::STOPPING_GRACEFULLY);
    if (agentClient)
        agentClient->cancel();
    HOOK_INFO(Texts::FINISHED_STOPPING);
}

bool QuarnApplication::consoleCtrlHandler(int event)
{
    const unsigned long number = static_cast<unsigned long>(event);
    switch (event)
    {
    case Platform::CTRL_C_EVENT:
        HOOK_INFO(Texts::TRAPPED_CTRL_C, number);
        break;
    case Platform::CTRL_BREAK_EVENT:
        HOOK_INFO(Texts::TRAPPED_CTRL_BREAK, number);
        break;
    case Platform::CTRL_CLOSE_EVENT:
        HOOK_INFO(Texts::TRAPPED_CLOSE, number);
        break;
    default:
        HOOK_WARNING(Texts::TRAPPED_OTHER_SIGNAL, number);
        return false;
    }
    QuarnApplication* application = applicationInstance;
    if (application == nullptr)
        return false;
    application->stop();
    return mainFinished().tryWait(1000);
}
} // namespace Quarn::Hook
