#pragma once

// The cache key under which this agent looks up and files the compile of a
// pre-processed input, computed here from what this agent compiles: never the
// hashes a job carries, which its sender chose. The command half is the digest
// of optionsText, the file half that of the input file's bytes (both through
// CacheKeyHash). Every agent computes the same key for the same job: the text
// holds nothing of this machine's paths or installation (the object and debug
// outputs, which each agent places in its own work folder, stand without their
// values; the compiler's identity is the same for the same compiler, see
// CompilerIdentity).

#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildEnvironmentManager.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"

#include <string>

namespace Quarn::Agent
{
// The two halves of a key, in the order of Utils::makeCacheKey.
struct CacheKeyHashes
{
    std::string clExeArgsHash;
    std::string preProcFileHash;

    // True when both halves are there.
    bool complete() const { return !clExeArgsHash.empty() && !preProcFileHash.empty(); }
    bool operator==(const CacheKeyHashes& other) const
    {
        return clExeArgsHash == other.clExeArgsHash && preProcFileHash == other.preProcFileHash;
    }
    bool operator!=(const CacheKeyHashes& other) const { return !(*this == other); }
};

class CompileCacheKey
{
public:
    // "<compiled name>|<VS version>|<architecture>|<VC tools>|<SDK>|<compiler
    // identity>|<arguments>", each argument as "<byte count>:<argument>" joined
    // with single blanks; with debug information "|<working directory>|<source>"
    // follows, which the object names. The compiled name is the file name the
    // compiler is given (the source's own, see SourceNamedInput); the arguments
    // are the item's as this agent runs them: without include search
    // (withoutIncludeSearch), and "/Fo" and "/Fd" without their values.
    static std::string optionsText(const Utils::Build::BuildJobItemMSVSCPP& item,
                                   const std::string& compilerIdentity);

    // The key of the item's compile here, with the identity of the compiler that
    // `environment` runs for the item's toolset and the input file as it is now.
    // Incomplete (no half) when the item is no compile of a pre-processed input
    // or its input cannot be read.
    static CacheKeyHashes computeHere(const Utils::Build::BuildEnvironment& environment,
                                      const Utils::Build::BuildJobItemMSVSCPP& item);
    // The same with the environment of the job's toolset; incomplete without one.
    static CacheKeyHashes computeHere(Utils::Build::BuildEnvironmentManager& environments,
                                      const Utils::Build::BuildJob& job,
                                      const Utils::Build::BuildJobItemMSVSCPP& item);

    // Puts `computed` in the place of the hashes the item carries (both empty
    // when it is incomplete, so that nothing is looked up or filed under a key
    // of someone else's making). A carried key that differs is logged.
    static void replaceCarriedKey(const Utils::Build::BuildJob& job, Utils::Build::BuildJobItemMSVSCPP& item,
                                  const CacheKeyHashes& computed);

    // When the item carries a complete key (its sender asks for the cache),
    // replaces it with the key computed here (replaceCarriedKey); returns the
    // key the item carries then.
    static CacheKeyHashes keyHere(Utils::Build::BuildEnvironmentManager& environments,
                                  const Utils::Build::BuildJob& job, Utils::Build::BuildJobItemMSVSCPP& item);

    // The digest of the item's input file as it is now; empty when it cannot be read.
    static std::string inputDigest(const Utils::Build::BuildJobItemMSVSCPP& item);
};
} // namespace Quarn::Agent
