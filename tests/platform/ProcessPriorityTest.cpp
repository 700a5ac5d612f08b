/*
 * Checks that the three priority classes map to nice values and that setProcessPriorityClass
 * applies one to another running process. The call reports false where the change is refused or
 * the process does not exist.
 */
#include "platform/ProcessPriority.h"

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>

using namespace Quarn::Platform;

TEST(ProcessPriority, ClassesMapToNiceValues)
{
    EXPECT_EQ(niceValueOf(PriorityClass::High), -10);
    EXPECT_EQ(niceValueOf(PriorityClass::Normal), 0);
    EXPECT_EQ(niceValueOf(PriorityClass::BelowNormal), 10);
}

TEST(ProcessPriority, AChildProcessTakesTheClass)
{
    Poco::Pipe out;
    Poco::ProcessHandle child = Poco::Process::launch("/bin/sleep", {"5"}, nullptr, &out, nullptr);
    // errno is cleared first because getpriority can legitimately return -1, so only errno tells a
    // failure apart.
    auto niceOfChild = [&]
    {
        errno = 0;
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(child.id()));
    };
    // Lowering priority needs no privilege, so BelowNormal must take effect and give nice 10.
    EXPECT_TRUE(setProcessPriorityClass(PriorityClass::BelowNormal, child.id()));
    EXPECT_EQ(niceOfChild(), 10);
    // Raising needs the privilege; without it the call reports false and goes on.
    bool raised = setProcessPriorityClass(PriorityClass::High, child.id());
    EXPECT_EQ(niceOfChild(), raised ? -10 : 10);
    // A pid that no process holds makes the call report false.
    EXPECT_FALSE(setProcessPriorityClass(PriorityClass::Normal, 0x7FFFFFF0));
    Poco::Process::kill(child);
    child.wait();
}
