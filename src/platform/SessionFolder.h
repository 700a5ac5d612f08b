#pragma once

// A build session's folder in the agent's work directory, shared by exactly two
// accounts: the building user, who creates it, and the agent's service account.
// Both read and write everything below it whatever their umask; the group and
// every other user get nothing, so one member of the group never reaches the
// work files of another member's build.

#include <string>

namespace Quarn::Platform
{
// How a session folder was made.
enum class SessionFolderAccess
{
    Accounts,   // owner and partner only: an access list that the folder's content inherits
    GroupShared // the file system keeps no access lists: kSharedDirectoryMode (the group shares it)
};

// Creates the directory `path` (its parent must exist) owned by this process's
// user, with an access list (POSIX ACL, with default entries inherited by
// every file and directory later created below it) granting full access to
// this user and the account `partnerUid`, none to the group and others; the
// umask of the processes that create files below it no longer matters. An
// existing directory is taken only when it is a directory (not a link) that
// this user owns, and it is given the same access. Sets `access`; returns 0 or
// the errno value.
int createSessionFolder(const std::string& path, unsigned partnerUid, SessionFolderAccess& access);

// Adds read access for the group (and so, in a session folder, for the agent's
// account) to a file this user owns (links are not followed); for what a
// compiler wrote with the user's umask. Returns 0 or the errno value.
int letSessionPartnerRead(const std::string& path);

// The user id that owns `path` (links are not followed); -1 when it cannot be read.
long ownerOfPath(const std::string& path);

// True when `path` is no link and this process's user owns it; false when it
// cannot be read.
bool isOwnedByThisUser(const std::string& path);

// True when `path` is a directory, not a link, that the user id `account` owns;
// false for anything else, and when it cannot be read or `account` is negative.
bool isDirectoryOwnedBy(const std::string& path, long account);

// Whether `path` lies within the folder `folder` and is reached from it with no
// link: 0 when `path` is `folder` followed by "/" and parts none of which is
// empty, "." or "..", and none of those parts that exist is a link (each is
// looked at without following one; a missing part ends the look, since what
// follows it is not made yet). EINVAL when `path` is not so below `folder`,
// ELOOP for a link, ENOTDIR for a part before the last that is no directory,
// otherwise the errno value of looking. Only looks: a part may change after it.
int reachedWithoutLinks(const std::string& folder, const std::string& path);
} // namespace Quarn::Platform
