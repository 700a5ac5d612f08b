/*
 * Makes a fresh directory below /opt when constructed and removes it, with its contents, when
 * destroyed.
 */
#include "support/OptDirectory.h"

#include <Poco/File.h>

#include <cstdlib>

namespace Quarn::TestSupport
{
OptDirectory::OptDirectory()
{
    char pattern[] = "/opt/quarn-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr)
        path = pattern;
}

OptDirectory::~OptDirectory()
{
    if (!path.empty())
        Poco::File(path).remove(true);
}
} // namespace Quarn::TestSupport
