#pragma once

#include <string>

namespace Quarn::Platform
{
// True for errors that retrying cannot cure (access denied, not permitted,
// read-only file system). Linux has no sharing locks, so the retry loops of the
// file helpers stop at once on these.
bool isLastingFileError(int errorCode);

// Moves `from` to `to` unless `to` exists: it never replaces a file that is
// there. Returns 0 on success, otherwise the errno value (EEXIST when `to`
// exists); `from` is left in place on failure.
int moveIntoPlaceWithoutReplacing(const std::string& from, const std::string& to);
} // namespace Quarn::Platform
