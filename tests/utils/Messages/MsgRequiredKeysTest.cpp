// Every message's required keys, one row per message (each row is instantiated
// in its message's test file): the golden text without any one of them does not
// read, with the failure that key's kind gives.

#include "MessageTestSupport.h"

using namespace Quarn::TestSupport::Messages;

TEST_P(RequiredKeysTest, GoldenWithoutAnyOfThemDoesNotRead)
{
    const RequiredKeysRow& row = GetParam();
    ASSERT_FALSE(row.emptyValueKeys.empty() && row.nullPointerKeys.empty());
    ASSERT_NO_THROW(row.read(row.golden));
    for (const std::string& key : row.emptyValueKeys)
    {
        SCOPED_TRACE(key);
        expectReadFailsWith<Poco::InvalidAccessException>(row.read, withoutKeyPath(row.golden, key),
                                                          EmptyValueText);
    }
    for (const std::string& key : row.nullPointerKeys)
    {
        SCOPED_TRACE(key);
        expectReadFailsWith<Poco::NullPointerException>(row.read, withoutKeyPath(row.golden, key));
    }
}
