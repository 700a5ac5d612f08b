#pragma once

#include "utils/InstallPaths.h"
#include "utils/Version.h"

#include <Poco/Util/Application.h>
#include <Poco/Util/OptionSet.h>

#include <string>
#include <vector>

namespace Quarn::Tools
{
// The frame of quarn-vs-solution-enabler: options, logging, the start-up line and
// the exit code of one SolutionEnabler run. Loads no configuration file.
class QuarnApplication : public Poco::Util::Application
{
public:
    QuarnApplication();
    ~QuarnApplication() override;

    const std::string& getAppName() const { return appName; }
    const std::string& getProductName() const { return productName; }
    const Utils::InstallPaths& getInstallPaths() const { return installPaths; }
    const Utils::Version& getVersion() const { return version; }

    // The application object of the process; null when there is none.
    static QuarnApplication* instance();

protected:
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOption(const std::string& name, const std::string& value) override;
    int main(const std::vector<std::string>& args) override;

    virtual void displayHelp();

private:
    int runEnabler();
    void setupLogging();
    void shutdownLogging();

    bool helpShown = false;
    const std::string description;
    const std::string appName;
    const std::string productName;
    Utils::InstallPaths installPaths;
    const Utils::Version version;
    std::string solution;
    std::string installBinPath;
    bool enable = true;
    bool useDebugBinaries = false;
};
} // namespace Quarn::Tools
