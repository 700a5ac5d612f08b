#include "support/PrivateWorkingFolder.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Quarn::TestSupport
{
PrivateWorkingFolder* PrivateWorkingFolder::enter()
{
    std::string pattern = Poco::Path::temp() + "quarn-test-cwd.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr || ::chdir(name.data()) != 0)
        throw std::runtime_error("cannot make or enter a working folder in " + Poco::Path::temp() + ": " +
                                 std::strerror(errno));
    auto* folder = new PrivateWorkingFolder(name.data());
    ::testing::UnitTest::GetInstance()->listeners().Append(folder);
    return folder;
}

void PrivateWorkingFolder::remove() const
{
    try
    {
        Poco::File(path_).remove(true);
    }
    catch (...)
    {
    }
}

void PrivateWorkingFolder::OnTestEnd(const ::testing::TestInfo& test)
{
    std::string left;
    for (Poco::DirectoryIterator it(path_), end; it != end; ++it)
    {
        left += (left.empty() ? "" : ", ") + it.name();
        try
        {
            Poco::File(it.path()).remove(true);
        }
        catch (...)
        {
        }
    }
    if (!left.empty())
        ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                      << " left files where it runs (they belong in a temporary folder): " << left;
}
} // namespace Quarn::TestSupport
