#include "platform/Accounts.h"

#include <pwd.h>
#include <unistd.h>

namespace Quarn::Platform
{
long accountUid(const std::string& name)
{
    const struct passwd* account = ::getpwnam(name.c_str());
    return account == nullptr ? -1 : static_cast<long>(account->pw_uid);
}

long thisUserUid()
{
    return static_cast<long>(::geteuid());
}
} // namespace Quarn::Platform
