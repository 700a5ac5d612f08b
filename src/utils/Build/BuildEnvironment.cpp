/*
 * Holds one build environment: a name, a version and vswhere properties fixed at construction,
 * plus sets of target architectures, VC tools versions and Windows SDK versions. For each
 * combination of the three it also keeps captured variables and a compiler identity. lock_ guards
 * the sets and both per-combination maps; no method here changes the constructor fields, so they
 * are read without it. Each combination is found through a key formatted from its three values,
 * built before the lock is taken. addVCVars calls findClExe and CompilerIdentity::of outside the
 * lock, then stores variables, identity and dimensions in one locked step.
 */
#include "utils/Build/BuildEnvironment.h"

#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/CompilerIdentity.h"
#include "utils/LockedField.h"

#include <Poco/Format.h>

namespace Quarn::Utils::Build
{
BuildEnvironment::BuildEnvironment(const std::string& name, const std::string& version,
                                   const std::map<std::string, std::string>& vswhereProperties)
    : name_(name), version_(version), vswhereProperties_(vswhereProperties)
{
}

BuildEnvironment::~BuildEnvironment() = default;

std::string BuildEnvironment::getName() const
{
    return name_;
}

std::string BuildEnvironment::getVersion() const
{
    return version_;
}

std::set<std::string> BuildEnvironment::getTargetArchitectures() const
{
    return readLocked(lock_, targetArchitectures_);
}

bool BuildEnvironment::hasTargetArchitecture(const std::string& architecture) const
{
    RankedRWLock::ReadGuard guard(lock_);
    return targetArchitectures_.count(architecture) > 0;
}

std::set<std::string> BuildEnvironment::getVCToolsVersions() const
{
    return readLocked(lock_, vcToolsVersions_);
}

bool BuildEnvironment::hasVCToolsVersion(const std::string& vcToolsVersion) const
{
    RankedRWLock::ReadGuard guard(lock_);
    return vcToolsVersions_.count(vcToolsVersion) > 0;
}

std::set<std::string> BuildEnvironment::getWindowsSDKVersions() const
{
    return readLocked(lock_, windowsSDKVersions_);
}

bool BuildEnvironment::hasWindowsSDKVersion(const std::string& windowsSDKVersion) const
{
    RankedRWLock::ReadGuard guard(lock_);
    return windowsSDKVersions_.count(windowsSDKVersion) > 0;
}

const std::map<std::string, std::string>& BuildEnvironment::getVswhereProperties() const
{
    // Returns a reference into this object, valid as long as the environment lives.
    return vswhereProperties_;
}

bool BuildEnvironment::hasVswhereProperty(const std::string& key) const
{
    return vswhereProperties_.count(key) > 0;
}

std::string BuildEnvironment::getVswhereProperty(const std::string& key) const
{
    auto found = vswhereProperties_.find(key);
    // An absent key and a key with an empty value both give an empty string.
    return found == vswhereProperties_.end() ? std::string() : found->second;
}

bool BuildEnvironment::hasVCVars(const std::string& architecture, const std::string& vcToolsVersion,
                                 const std::string& windowsSDKVersion) const
{
    std::string key = getVCVarsKey(architecture, vcToolsVersion, windowsSDKVersion);
    RankedRWLock::ReadGuard guard(lock_);
    // True only after addVCVars for this combination; addDimensions alone extends the sets but
    // adds no variables.
    return vcVars_.count(key) > 0;
}

bool BuildEnvironment::getVCVars(const std::string& architecture, const std::string& vcToolsVersion,
                                 const std::string& windowsSDKVersion, VCVarsMap& variables) const
{
    std::string key = getVCVarsKey(architecture, vcToolsVersion, windowsSDKVersion);
    RankedRWLock::ReadGuard guard(lock_);
    auto found = vcVars_.find(key);
    // On a miss, `variables` is left as it was.
    if (found == vcVars_.end())
        return false;
    variables = found->second;
    return true;
}

void BuildEnvironment::addDimensions(const std::string& architecture, const std::string& vcToolsVersion,
                                     const std::string& windowsSDKVersion)
{
    RankedRWLock::WriteGuard guard(lock_);
    insertDimensions(architecture, vcToolsVersion, windowsSDKVersion);
}

// The caller must hold lock_ for writing. The three sets are independent: after (A, T1, S1) and
// (B, T2, S2), each of A, T2 and S1 is offered, yet hasVCVars(A, T2, S1) is false.
void BuildEnvironment::insertDimensions(const std::string& architecture, const std::string& vcToolsVersion,
                                        const std::string& windowsSDKVersion)
{
    targetArchitectures_.insert(architecture);
    vcToolsVersions_.insert(vcToolsVersion);
    windowsSDKVersions_.insert(windowsSDKVersion);
}

void BuildEnvironment::addVCVars(const std::string& architecture, const std::string& vcToolsVersion,
                                 const std::string& windowsSDKVersion, const VCVarsMap& variables)
{
    std::string key = getVCVarsKey(architecture, vcToolsVersion, windowsSDKVersion);
    VCVarsMap stored = variables;
    // Looked up before the lock is taken: they touch the disk.
    stored[Texts::CL_EXE_FILENAME_PATH] = findClExe(variables);
    // Computed from the caller's variables together with the path just found.
    std::string identity = CompilerIdentity::of(variables, stored[Texts::CL_EXE_FILENAME_PATH]);
    // The variables and their dimensions appear together: a reader never finds
    // variables for a combination that the sets do not offer.
    RankedRWLock::WriteGuard guard(lock_);
    // A later call for the same combination replaces both the variables and the identity.
    vcVars_[key] = std::move(stored);
    compilerIdentities_[key] = std::move(identity);
    insertDimensions(architecture, vcToolsVersion, windowsSDKVersion);
}

std::string BuildEnvironment::getCompilerIdentity(const std::string& architecture,
                                                  const std::string& vcToolsVersion,
                                                  const std::string& windowsSDKVersion) const
{
    std::string key = getVCVarsKey(architecture, vcToolsVersion, windowsSDKVersion);
    RankedRWLock::ReadGuard guard(lock_);
    auto found = compilerIdentities_.find(key);
    // Empty when no variables were added for the combination.
    return found == compilerIdentities_.end() ? std::string() : found->second;
}

std::string BuildEnvironment::getVCVarsKey(const std::string& architecture, const std::string& vcToolsVersion,
                                           const std::string& windowsSDKVersion) const
{
    // The same three values in the same order give the same key for both storing and lookup.
    return Poco::format(Texts::VCVARS_KEY_FORMAT, architecture, vcToolsVersion, windowsSDKVersion);
}
} // namespace Quarn::Utils::Build
