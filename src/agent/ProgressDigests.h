#pragma once

// The digests of pre-processed inputs that this agent made itself when a
// hook reported the pre-processing of a job done (Builder::updateBuildJobProgress
// keys the job's compile then), kept so that the compile's look-up need not
// read and hash the same input again. A digest is this agent's own: it never
// comes from a message, and it serves only the very item object it was made
// for, with the input path it was made from. Filing still hashes the input
// (CompileCacheKey::inputStillHashed). Safe to use from any thread.

#include "utils/Build/BuildJobItemBase.h"

#include <Poco/Mutex.h>

#include <map>
#include <memory>
#include <string>

namespace Quarn::Agent
{
class ProgressDigests
{
public:
    // Keeps the digest of `input` made for `item`, replacing one kept before.
    void keep(const Utils::Build::BuildJobItemPtr& item, const std::string& input, const std::string& digest);
    // The digest kept for this item object when it was made from `input`, and
    // forgets it (one use); empty otherwise.
    std::string take(const Utils::Build::BuildJobItemPtr& item, const std::string& input);
    // Forgets what was kept for the item of this uuid (its job left the list).
    void forget(const std::string& itemUuid);
    // The digests kept.
    size_t count();

private:
    struct Kept
    {
        // Never keeps the item alive; an item that has gone matches nothing.
        std::weak_ptr<Utils::Build::BuildJobItemBase> item;
        std::string input;
        std::string digest;
    };
    std::map<std::string, Kept> kept;
    Poco::FastMutex lock;
};
} // namespace Quarn::Agent
