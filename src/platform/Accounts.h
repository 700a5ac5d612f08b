#pragma once

// The accounts of this machine as the programs know them: the user id of an
// account named in the configuration or the install (the service account), and
// the user this process acts as, and the groups an account belongs to.

#include <string>

namespace Quarn::Platform
{
// The user id of the account named `name`; -1 where there is no such account.
long accountUid(const std::string& name);

// The user id this process acts as: its effective one, which owns what it creates.
long thisUserUid();

// True when the account with the user id has the group named `group` as its
// primary group or as one of its supplementary groups (as the group database
// lists them now); false for an unknown account or group.
bool isGroupMember(long uid, const std::string& group);
} // namespace Quarn::Platform
