/*
 * Maps a user id to a role: a negative id is a Stranger, root, the running account and the service
 * account are Service, and the other members of the group named after the service account are
 * Developer.
 */
#include "utils/LocalAccountRole.h"

#include "platform/Accounts.h"
#include "utils/ConfigFileTrust.h"
#include "utils/FoundationTexts.h"

namespace Quarn::Utils
{
LocalAccountRole localAccountRole(long uid)
{
    if (uid < 0)
        return LocalAccountRole::Stranger;
    if (uid == 0 || uid == Platform::thisUserUid() || uid == serviceAccountUid())
        return LocalAccountRole::Service;
    if (Platform::isGroupMember(uid, Texts::SERVICE_ACCOUNT_NAME))
        return LocalAccountRole::Developer;
    return LocalAccountRole::Stranger;
}
} // namespace Quarn::Utils
