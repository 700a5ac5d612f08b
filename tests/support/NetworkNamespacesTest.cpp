#include "support/NetworkNamespaces.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Quarn::TestSupport
{
namespace
{
const std::string kKind = "quarn-nstest-";
const std::string kOwners = "/run/quarn-test-netns/";

bool namespaceExists(const std::string& name)
{
    return Poco::File("/var/run/netns/" + name).exists();
}

// A namespace is left only by a maker that still runs: one whose lock is held
// stays, whatever its process id says (another process namespace's id, or an
// id no process has here); one whose lock is free or missing goes.
TEST(NetworkNamespaces, LeftoversAreThoseOfMakersThatEnded)
{
    const std::string why = NetworkNamespaces::whyNotAvailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    struct Case
    {
        const char* what;
        std::string owner;
        bool lockHeld;
        bool lockFile;
        bool stays;
    };
    const std::vector<Case> cases = {
        {"a running maker whose id is no process's here", "999999999x1", true, true, true},
        {"this process's own", "", true, true, true},
        {"a maker that ended", "999999999x2", false, true, false},
        {"a maker without a lock file", "999999999x3", false, false, false},
    };
    const std::string mine = NetworkNamespaces::uniquePrefix(kKind);
    // A maker that ended before it made a namespace.
    ::close(::open((kOwners + "999999999x4.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    std::vector<int> held;
    std::vector<std::string> names;
    for (const Case& c : cases)
    {
        const std::string name = c.owner.empty() ? mine + "own" : kKind + c.owner + "-0-x";
        names.push_back(name);
        ASSERT_EQ(NetworkNamespaces::runIpSteps({{"netns", "add", name}}), "") << c.what;
        if (c.owner.empty() || !c.lockFile)
            continue;
        const int descriptor =
            ::open((kOwners + c.owner + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0) << c.what;
        if (c.lockHeld)
        {
            ASSERT_EQ(::flock(descriptor, LOCK_EX), 0) << c.what;
        }
        held.push_back(descriptor);
    }

    NetworkNamespaces::removeLeftovers(kKind);
    for (size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(namespaceExists(names[index]), cases[index].stays) << cases[index].what;
    EXPECT_TRUE(Poco::File(kOwners + "999999999x1.lock").exists()) << "a held lock's file stays";
    EXPECT_FALSE(Poco::File(kOwners + "999999999x2.lock").exists()) << "a free lock's file goes";
    EXPECT_FALSE(Poco::File(kOwners + "999999999x4.lock").exists()) << "a free lock without namespaces goes";

    NetworkNamespaces::deleteNamespaces(names);
    for (int descriptor : held)
        ::close(descriptor);
    ::unlink((kOwners + "999999999x1.lock").c_str());
}
} // namespace
} // namespace Quarn::TestSupport
