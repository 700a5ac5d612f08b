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

// What becomes of the key a compile item carries when this agent computes none
// for it: the item is no compile of a pre-processed input, its input is not
// here, or its toolset has no build environment here.
enum class WithoutKeyHere
{
    // Kept, for a look-up only: another agent's look-up sends no input, and
    // what it finds under a false key goes back to that agent's own job.
    KeepCarriedForLookUp,
    // Dropped (both halves empty): nothing is looked up or filed under a key of
    // someone else's making.
    DropCarried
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
    // or its input cannot be read. `madeDigest`, when given, is the digest of
    // the item's input that this agent made itself a moment ago (never one a
    // message carried): the file half, without reading the input again.
    static CacheKeyHashes computeHere(const Utils::Build::BuildEnvironment& environment,
                                      const Utils::Build::BuildJobItemMSVSCPP& item,
                                      const std::string& madeDigest = std::string());
    // The same with the environment of the job's toolset; incomplete without one.
    static CacheKeyHashes computeHere(Utils::Build::BuildEnvironmentManager& environments,
                                      const Utils::Build::BuildJob& job,
                                      const Utils::Build::BuildJobItemMSVSCPP& item,
                                      const std::string& madeDigest = std::string());

    // True when the item carries a key, both halves well formed: its sender
    // asks for the cache.
    static bool asksForCache(const Utils::Build::BuildJobItemMSVSCPP& item);

    // The one way this agent keys a compile item it looks up or files. When the
    // item asks for the cache (asksForCache), computes the key here from the
    // input it will compile (computeHere, with the environment of the job's
    // toolset in `environments`; none, or no manager, computes no key) and puts
    // it in the place of the carried one; a carried key that differs is logged
    // (CACHE_KEY_COMPUTED_HERE, debug level). When no key is computed here,
    // `withoutKey` says what becomes of the carried one. Returns the key
    // computed here: incomplete when the item asks for no cache or none could
    // be computed, and nothing may be filed under an incomplete key.
    // `madeDigest` as for computeHere.
    static CacheKeyHashes keyForCompile(Utils::Build::BuildEnvironmentManager* environments,
                                        const Utils::Build::BuildJob& job,
                                        Utils::Build::BuildJobItemMSVSCPP& item, WithoutKeyHere withoutKey,
                                        const std::string& madeDigest = std::string());

    // The check before filing under `key` (complete, from keyForCompile): true
    // when the item's input is still the one whose digest is the key's file
    // half. Otherwise logs INPUT_CHANGED_NOT_CACHED (warning level) and returns
    // false: the object is delivered but not filed.
    static bool inputStillHashed(const Utils::Build::BuildJobItemMSVSCPP& item, const CacheKeyHashes& key);

private:
    // Puts `computed` in the place of the hashes the item carries (both empty
    // when it is incomplete). A carried key that differs is logged.
    static void replaceCarriedKey(const Utils::Build::BuildJob& job, Utils::Build::BuildJobItemMSVSCPP& item,
                                  const CacheKeyHashes& computed);

    // The digest of the item's input file as it is now; empty when it cannot be read.
    static std::string inputDigest(const Utils::Build::BuildJobItemMSVSCPP& item);
};
} // namespace Quarn::Agent
