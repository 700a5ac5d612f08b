#pragma once

#include "utils/RankedRWLock.h"

#include <Poco/RWLock.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Quarn::Utils::Build
{
// Variable name to value, as a toolset's set-up script leaves them.
using VCVarsMap = std::map<std::string, std::string>;

// One installed Visual Studio toolset: its name and version, what the
// installation locator reported for it, the target architectures, VC tools
// versions and Windows SDK versions it offers, and the loaded compiler
// environment of each combination of the three. Every stored environment holds
// QUARN_CL_EXE_FILENAME_PATH, the cl.exe to run for it, and has the identity of
// the compiler that this cl.exe runs (CompilerIdentity), which the cache key
// names.
//
// Build tasks read a record while another thread loads another combination into
// it, so the record guards its maps and sets with its own lock. The locator's
// properties never change after construction.
class BuildEnvironment
{
public:
    BuildEnvironment(const std::string& name, const std::string& version,
                     const std::map<std::string, std::string>& vswhereProperties);
    virtual ~BuildEnvironment();

    virtual std::string getName() const;
    virtual std::string getVersion() const;
    virtual std::set<std::string> getTargetArchitectures() const;
    virtual bool hasTargetArchitecture(const std::string& architecture) const;
    virtual std::set<std::string> getVCToolsVersions() const;
    virtual bool hasVCToolsVersion(const std::string& vcToolsVersion) const;
    virtual std::set<std::string> getWindowsSDKVersions() const;
    virtual bool hasWindowsSDKVersion(const std::string& windowsSDKVersion) const;
    virtual const std::map<std::string, std::string>& getVswhereProperties() const;
    virtual bool hasVswhereProperty(const std::string& key) const;
    // The value, or the empty text.
    virtual std::string getVswhereProperty(const std::string& key) const;
    virtual bool hasVCVars(const std::string& architecture, const std::string& vcToolsVersion,
                           const std::string& windowsSDKVersion) const;
    // Replaces `variables` by the stored environment; false (and `variables`
    // untouched) when the combination has none.
    virtual bool getVCVars(const std::string& architecture, const std::string& vcToolsVersion,
                           const std::string& windowsSDKVersion, VCVarsMap& variables) const;
    virtual void addDimensions(const std::string& architecture, const std::string& vcToolsVersion,
                               const std::string& windowsSDKVersion);
    // Stores a copy of the variables for the combination (replacing what was
    // there), sets QUARN_CL_EXE_FILENAME_PATH to the cl.exe they name (empty when
    // none), records the identity of the compiler it runs and adds the three
    // values to the sets.
    virtual void addVCVars(const std::string& architecture, const std::string& vcToolsVersion,
                           const std::string& windowsSDKVersion, const VCVarsMap& variables);
    // The compiler identity recorded by the combination's last addVCVars; empty
    // when it has none or named no cl.exe.
    virtual std::string getCompilerIdentity(const std::string& architecture,
                                            const std::string& vcToolsVersion,
                                            const std::string& windowsSDKVersion) const;
    // "<architecture>_<VC tools version>_<SDK version>"
    virtual std::string getVCVarsKey(const std::string& architecture, const std::string& vcToolsVersion,
                                     const std::string& windowsSDKVersion) const;

private:
    // Adds the three values to their sets; the caller holds the write lock.
    void insertDimensions(const std::string& architecture, const std::string& vcToolsVersion,
                          const std::string& windowsSDKVersion);

    const std::string name_;
    const std::string version_;
    const std::map<std::string, std::string> vswhereProperties_;

    mutable RankedRWLock lock_{LockOrder::Environment};
    std::map<std::string, VCVarsMap> vcVars_;
    std::map<std::string, std::string> compilerIdentities_;
    std::set<std::string> targetArchitectures_;
    std::set<std::string> vcToolsVersions_;
    std::set<std::string> windowsSDKVersions_;
};

using BuildEnvironmentPtr = std::shared_ptr<BuildEnvironment>;
// Version ("17.0") to record, in byte-wise key order.
using BuildEnvironmentMap = std::map<std::string, BuildEnvironmentPtr>;
} // namespace Quarn::Utils::Build
