#pragma once

// A job item put in a state as a peer's message carries it: the item's record
// is written out, the state changed in it and read back in, as the item of a
// received job is made. Only the state module changes a live item's state; a
// test that starts from a given state gets there this way.

#include "utils/Build/BuildJobItemBase.h"

#include <string>

namespace Quarn::TestSupport
{
void setBuildStatus(Utils::Build::BuildJobItemBase& item, Utils::Build::BuildStatus status);
void setBuildResult(Utils::Build::BuildJobItemBase& item, Utils::Build::BuildStatus status, int exitCode,
                    const std::string& output);
void setClientResponseStatus(Utils::Build::BuildJobItemBase& item,
                             Utils::Build::ClientResponseStatus response);
} // namespace Quarn::TestSupport
