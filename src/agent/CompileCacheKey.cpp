#include "agent/CompileCacheKey.h"

#include "agent/AgentTexts.h"
#include "agent/CompilerOptionCheck.h"
#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/Toolset.h"
#include "utils/CacheConstants.h"
#include "utils/CacheEntry.h"
#include "utils/CacheKeyHash.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

#include <Poco/File.h>
#include <Poco/Format.h>

namespace Quarn::Agent
{
using namespace Utils::Build;

namespace
{
// The argument as the key holds it: an output this agent places in its own
// work folder stands without its value, which names that folder.
std::string keyedArgument(const std::string& arg)
{
    for (const char* output : {BuildJobText::ARG_OBJECT_OUTPUT, BuildJobText::ARG_PDB_OUTPUT})
        if (argStartsWith(arg, output))
            return output;
    return arg;
}

std::string argumentsText(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& each : withoutIncludeSearch(args))
    {
        const std::string arg = keyedArgument(each);
        text += (text.empty() ? "" : " ") + std::to_string(arg.size()) + ":" + arg;
    }
    return text;
}

// The file name the compiler is given for the item's input.
std::string compiledName(const BuildJobItemMSVSCPP& item)
{
    const std::string sourceNamed = item.getSourceNamedInputName();
    return sourceNamed.empty() ? getFileNamePart(item.getInputFileNamePath()) : sourceNamed;
}
} // namespace

std::string CompileCacheKey::optionsText(const BuildJobItemMSVSCPP& item, const std::string& compilerIdentity)
{
    const std::vector<std::string> args = item.copyClExeArgs();
    const Toolset toolset = item.getToolset();
    std::string text =
        Poco::format(std::string(Utils::CacheText::kKeyTextFormat), compiledName(item),
                     toolset.visualStudioVersion, toolset.targetArchitecture, toolset.vcToolsVersion,
                     toolset.windowsSDKVersion, compilerIdentity, argumentsText(args));
    // The object's debug information names the build's folder and the source.
    if (BuildJobItemMSVSCPP::asksForDebugInformation(args))
        text += Poco::format(std::string(Utils::CacheText::kKeyTextDebugNamesFormat),
                             item.getWorkingDirPath(), item.getCppFile());
    return text;
}

CacheKeyHashes CompileCacheKey::computeHere(const BuildEnvironment& environment,
                                            const BuildJobItemMSVSCPP& item, const std::string& madeDigest)
{
    if (item.getBuildType() != BuildJobItemMSVSCPP::COMPILE_PRE_PROCESSED)
        return {};
    const Toolset toolset = item.getToolset();
    const std::string identity = environment.getCompilerIdentity(
        toolset.targetArchitecture, toolset.vcToolsVersion, toolset.windowsSDKVersion);
    // Hashed first: a key never names an input it did not read.
    std::string fileHash = madeDigest.empty() ? inputDigest(item) : madeDigest;
    if (fileHash.empty())
        return {};
    return {Utils::CacheKeyHash::ofText(optionsText(item, identity)), std::move(fileHash)};
}

CacheKeyHashes CompileCacheKey::computeHere(BuildEnvironmentManager& environments, const BuildJob& job,
                                            const BuildJobItemMSVSCPP& item, const std::string& madeDigest)
{
    const BuildEnvironmentPtr environment = environments.getBuildEnvironment(job.getToolset());
    return environment ? computeHere(*environment, item, madeDigest) : CacheKeyHashes{};
}

void CompileCacheKey::replaceCarriedKey(const BuildJob& job, BuildJobItemMSVSCPP& item,
                                        const CacheKeyHashes& computed)
{
    const CacheKeyHashes carried{item.getClExeArgsHash(), item.getPreProcFileHash()};
    const CacheKeyHashes used = computed.complete() ? computed : CacheKeyHashes{};
    if (carried == used)
        return;
    QUARN_LOG_DEBUG(Texts::CACHE_KEY_COMPUTED_HERE,
                    Utils::escapedForLog(job.getCppFile(), Texts::LOGGED_NAME_BYTES),
                    Utils::makeCacheKey(carried.clExeArgsHash, carried.preProcFileHash),
                    Utils::makeCacheKey(used.clExeArgsHash, used.preProcFileHash));
    item.setClExeArgsHash(used.clExeArgsHash);
    item.setPreProcFileHash(used.preProcFileHash);
}

bool CompileCacheKey::asksForCache(const BuildJobItemMSVSCPP& item)
{
    return !Utils::makeCacheKey(item.getClExeArgsHash(), item.getPreProcFileHash()).empty();
}

CacheKeyHashes CompileCacheKey::keyForCompile(BuildEnvironmentManager* environments, const BuildJob& job,
                                              BuildJobItemMSVSCPP& item, WithoutKeyHere withoutKey,
                                              const std::string& madeDigest)
{
    if (!asksForCache(item))
        return {};
    // The environment is looked up only for an item that asks for the cache.
    const CacheKeyHashes computed =
        environments ? computeHere(*environments, job, item, madeDigest) : CacheKeyHashes{};
    if (computed.complete() || withoutKey == WithoutKeyHere::DropCarried)
        replaceCarriedKey(job, item, computed);
    return computed;
}

bool CompileCacheKey::inputStillHashed(const BuildJobItemMSVSCPP& item, const CacheKeyHashes& key)
{
    if (inputDigest(item) == key.preProcFileHash)
        return true;
    QUARN_LOG_WARNING(Texts::INPUT_CHANGED_NOT_CACHED, Utils::escapedForLog(item.getName()));
    return false;
}

std::string CompileCacheKey::inputDigest(const BuildJobItemMSVSCPP& item)
{
    const std::string input = item.getInputFileNamePath();
    // No input is no key: a look-up by the carried key sends no file here.
    if (input.empty() || !Poco::File(input).exists())
        return std::string();
    // The input may lie in a developer's session folder: no link there leads
    // the key to another build's input.
    return Utils::CacheKeyHash::ofFileWithoutLinks(input);
}
} // namespace Quarn::Agent
