#pragma once

#include <string>

namespace Quarn::Platform
{
// Replaces the file `target` by one holding exactly `content`. The bytes go to a
// temporary file in the target's directory, created exclusively under a name that
// cannot be guessed, and that file is then renamed over the target, so readers see
// the old file or the new one, never a part. An existing target keeps its mode
// and group (when the group cannot be kept nothing is replaced); a new one gets
// `newFileMode`. A target that is a symbolic link or not a regular file is refused
// (ELOOP, EINVAL) and left as it is. Returns 0 or the errno value of the failure;
// the temporary file never stays behind.
int replaceFileContent(const std::string& target, const std::string& content, int newFileMode);
} // namespace Quarn::Platform
