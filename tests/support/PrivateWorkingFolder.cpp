#include "support/PrivateWorkingFolder.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Quarn::TestSupport
{
namespace
{
const std::string kPrefix = "quarn-test-cwd.";

// Removes the folders of test programs that ended without removing their own
// (killed, or started by a test as a helper and ended with it): those named
// after a process that is gone.
void removeFoldersOfEndedPrograms()
{
    try
    {
        for (Poco::DirectoryIterator it(Poco::Path::temp()), end; it != end; ++it)
        {
            if (it.name().compare(0, kPrefix.size(), kPrefix) != 0)
                continue;
            const long pid = std::strtol(it.name().c_str() + kPrefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                Poco::File(it.path()).remove(true);
        }
    }
    catch (...)
    {
    }
}
} // namespace

PrivateWorkingFolder* PrivateWorkingFolder::enter()
{
    removeFoldersOfEndedPrograms();
    std::string pattern = Poco::Path::temp() + kPrefix + std::to_string(::getpid()) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Open to every account as the build tree is, for the programs tests start
    // as other accounts in it.
    if (::mkdtemp(name.data()) == nullptr || ::chmod(name.data(), 0755) != 0 || ::chdir(name.data()) != 0)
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
