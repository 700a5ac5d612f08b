#pragma once

// The compiler hook's application: MSBuild starts it in place of cl.exe with a
// response file. It loads its configuration, sets up logging, works out where
// the local agent listens, walks its arguments ("@" response files, "#" files of
// environment variables, "%" ignored) and builds each response file.

#include "hooks/quarn-cl/AgentClient.h"
#include "utils/InstallPaths.h"
#include "utils/ProgramHelp.h"
#include "utils/Version.h"

#include <Poco/Event.h>
#include <Poco/Util/Application.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn::Hook
{
class QuarnApplication : public Poco::Util::Application
{
public:
    QuarnApplication();
    ~QuarnApplication() override;

    static QuarnApplication& instance();

    std::string getAppName() const { return appName; }
    std::string getProductName() const { return productName; }
    std::string getConfigFile() const { return configFile; }
    std::string getConfigDir() const { return configDir; }
    Utils::InstallPaths& getInstallPaths() { return installPaths; }
    Utils::Version getVersion() const { return version; }
    std::string getAgentAddress() const { return agentAddress; }
    unsigned getAgentPort() const { return agentPort; }

    // Walks the arguments in order; the result of the last "@" argument, or 1.
    int processArgs(const std::vector<std::string>& arguments);
    int processResponseFile(const std::string& responseFilePath, const std::string& currentDirectory);
    // Works out the agent's port (QUARN_AGENT_PORT over agent.ip_port) and
    // address (agent.ip_address over QUARN_AGENT_ADDRESS over the default
    // interface, else 127.0.0.1); see ServiceEndpoint. A port that is not a
    // number in 1..65535 throws.
    void resolveAgentAddress();
    // Cancels the running build (from the console-control thread).
    void stop();
    // The console-control handler: true when the event was handled.
    static bool consoleCtrlHandler(int event);

protected:
    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& arguments) override;

private:
    void loadConfigurationFiles();
    void setupLogging();
    void shutdownLogging();
    int runMain(const std::vector<std::string>& arguments);
    // True once stop was called.
    bool isStopRequested();

    std::string description;
    std::string appName;
    std::string productName;
    std::string configDir;
    std::string configFile;
    // Why optional configuration files were left out, logged once logging is set up.
    std::vector<std::string> skippedConfigFiles;
    Utils::InstallPaths installPaths;
    Utils::Version version;
    Utils::ProgramHelp help;
    std::string agentAddress;
    unsigned agentPort = 0;
    // Created and released by main, used by stop on the console-control thread:
    // both under stopMutex, so the client is never released, nor the log
    // channel closed, while stop runs.
    std::unique_ptr<AgentClient> agentClient;
    // Set by stop: no build starts afterwards, and the process ends with 1.
    bool stopRequested = false;
    std::mutex stopMutex;
};
} // namespace Quarn::Hook
