#pragma once

#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/Toolset.h"
#include "utils/RankedMutex.h"

#include <Poco/Mutex.h>

#include <set>
#include <string>

namespace Quarn::Utils::Build
{
// Finds the installed Visual Studio toolsets (through the installation locator
// vswhere.exe), describes each as a BuildEnvironment with its VC tools versions
// and the machine's Windows SDK versions, and loads the compiler environment of
// a combination by running the toolset's vcvarsall.bat through the script
// get-vcvarsall.bat in the given directory. Construction runs the detection.
//
// One recursive mutex guards the records and every load, so one script runs at
// a time per manager. Records are shared: running the detection again releases
// a replaced record, which its holders may go on reading.
class BuildEnvironmentManager
{
public:
    // `directory`: the folder of the program, which holds get-vcvarsall.bat.
    explicit BuildEnvironmentManager(const std::string& directory);

    // The record that serves the request (see findBuildEnvironment), with the
    // combination's variables loaded when that succeeds; none when no record fits.
    virtual BuildEnvironmentPtr getBuildEnvironment(const std::string& visualStudioName,
                                                    const std::string& version,
                                                    const std::string& architecture,
                                                    const std::string& vcToolsVersion,
                                                    const std::string& windowsSDKVersion);
    // The same for the toolset's five values.
    BuildEnvironmentPtr getBuildEnvironment(const Toolset& toolset);
    virtual ~BuildEnvironmentManager();
    // Loads every combination of every record, or per record and architecture
    // only the greatest VC tools version with the greatest SDK version.
    virtual void preLoadVCVars(bool latestOnly);
    // Stores variables (received from an agent) in the record of the version.
    virtual BuildEnvironmentPtr addVCVars(const std::string& visualStudioName, const std::string& version,
                                          const std::string& architecture, const std::string& vcToolsVersion,
                                          const std::string& windowsSDKVersion, const VCVarsMap& variables);
    BuildEnvironmentPtr addVCVars(const Toolset& toolset, const VCVarsMap& variables);
    // True when get-vcvarsall.bat exists; logs an error otherwise.
    virtual bool checkGetVcvarsallBat();
    virtual std::string getChannelIdFromVersion(const std::string& version);
    virtual std::string getVersionFromChannelId(const std::string& channelId);
    virtual BuildEnvironmentMap getBuildEnvironments();
    // Runs the detection again: new records replace those of the same version.
    virtual void initialize();
    virtual void findInstalledBuildEnvironments();
    virtual void determineDimensions();
    virtual void loadVCVars(const std::string& architecture, const std::string& vcToolsVersion,
                            const std::string& windowsSDKVersion, const BuildEnvironmentPtr& environment);
    // Appends the locator's output; true when it exited with 0.
    virtual bool runVswhere(std::string& output);
    virtual bool runVcvarsall(const std::string& name, const std::string& installationPath,
                              const std::string& architecture, const std::string& vcToolsVersion,
                              const std::string& windowsSDKVersion, std::string& output);
    // NAME=value lines (CR and/or LF separated) into the map; later lines win.
    virtual void parseVCVarsOutput(const std::string& output, VCVarsMap& variables);
    virtual std::set<std::string> getVCToolsVersions(const BuildEnvironmentPtr& environment);
    virtual std::set<std::string> getWindowsSDKVersions();

    const std::string& getScriptPath() const { return scriptPath_; }

private:
    void storeEnvironment(const std::string& version, const std::map<std::string, std::string>& properties);

    const std::string directory_;
    const std::string scriptPath_;
    BuildEnvironmentMap environments_;
    RankedRecursiveMutex mutex_{LockOrder::Environments};
};

// The record that serves a request, walking the records from the newest
// version to the oldest: once the requested version has been met, it and every
// older record are candidates; the first candidate with the VC tools version
// decides: it is the result when it also has the architecture and the SDK
// version, otherwise there is none. The name is not compared. The caller guards
// the map.
BuildEnvironmentPtr findBuildEnvironment(const BuildEnvironmentMap& environments,
                                         const std::string& visualStudioName, const std::string& version,
                                         const std::string& architecture, const std::string& vcToolsVersion,
                                         const std::string& windowsSDKVersion);
} // namespace Quarn::Utils::Build
