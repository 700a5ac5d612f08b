#pragma once

// What an account of this machine may do with the services, when it is the
// account at the other end of a local connection: the services' own accounts
// (root, the service account `quarn`, the account this program runs as) may
// speak as any program of the cluster; a developer (a member of the group
// `quarn`) may use the hook and nothing else; any other account nothing.

namespace Quarn::Utils
{
enum class LocalAccountRole
{
    Service,
    Developer,
    Stranger,
};

// The role of the account with the user id; Stranger for -1 (unknown).
LocalAccountRole localAccountRole(long uid);
} // namespace Quarn::Utils
