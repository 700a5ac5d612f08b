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
// (ELOOP, EINVAL) and left as it is. Where the directory refuses a new name
// (a folder the install made root's, holding a file it made this account's),
// a target of this account's own with no other name is written over in place
// instead: a reader may then see a part, and only such a file is. Returns 0 or
// the errno value of the failure; the temporary file never stays behind.
int replaceFileContent(const std::string& target, const std::string& content, int newFileMode);

// The process's file-mode creation mask, read without changing it (0022 when it
// cannot be read).
int currentUmask();
} // namespace Quarn::Platform
