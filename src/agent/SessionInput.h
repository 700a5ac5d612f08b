#pragma once

// The input of a job of this agent's own hook, in its build's session folder.
// The folder is its developer's, who may put anything at any name there at any
// moment: what the agent copies out of it (into a folder of its own, or to
// another agent) is read only when it is a regular file of the account that
// owns the session folder with no other name, reached from the work path with
// no link followed. A hard link that the developer made to a file they may
// not read (another account's, the agent's own) is so never read for them.

#include <string>

namespace Quarn::Agent
{
// Opens `input`, a path below the session folder that is the first part below
// `workPath` (a directory form), for reading: every folder on the way is
// opened from the one before with no link followed, and the file without
// following a link and without waiting, then looked at. Sets `size` to its
// size. Returns the descriptor, or -1 with errno set: EINVAL when `input` is
// not below a session folder of the work path, EFBIG for a file of more than
// maxBytes, and for what is not a file of the session's account ELOOP (a
// link), EINVAL (anything but a regular file), EPERM (another account's file)
// or EMLINK (a file with more than one link).
int openSessionInput(const std::string& workPath, const std::string& input, unsigned long long maxBytes,
                     unsigned long long& size);

// Whether the errno value of openSessionInput says that what lies at the
// input's name is not a file of the session's account.
bool isNotSessionsFile(int error);

// Why the input is not copied, for the log and the hook: the error's text, or
// "'<input>' is not a file of the session's account".
std::string sessionInputRefusal(const std::string& input, int error, unsigned long long maxBytes);
} // namespace Quarn::Agent
