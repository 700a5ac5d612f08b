#include "platform/Accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using namespace Quarn;

// An account is found by its name only: a name no account has, or none, gives
// no user id (never root's 0, which a caller would trust).
TEST(Accounts, AnAccountIsFoundByItsNameAndAMissingOneHasNoUserId)
{
    struct Case
    {
        const char* name;
        long uid;
    };
    const Case cases[] = {
        {"root", 0},
        {"", -1},
        {"no-such-account-of-quarn-tests", -1},
    };
    for (const Case& each : cases)
        EXPECT_EQ(Platform::accountUid(each.name), each.uid) << "'" << each.name << "'";
    EXPECT_EQ(Platform::thisUserUid(), static_cast<long>(::geteuid()));
}
