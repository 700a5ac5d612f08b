/*
 * Tests Semaphores, a set of borrowed Poco semaphores that broadcast signals once each, along with
 * its static wait helpers. The tests own every semaphore through unique_ptr and hand only raw
 * pointers to the set. They cover duplicate adds, removal, a semaphore that cannot be signalled,
 * time-outs and waking threads that are already waiting.
 */
#include "utils/Semaphores.h"

#include "support/LogCapture.h"

#include <Poco/Exception.h>
#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

using Quarn::TestSupport::LogCapture;
using Quarn::Utils::Semaphores;

namespace
{
// The initial count of zero makes waits block until a signal arrives. The maximum of INT_MAX lets
// repeated broadcasts accumulate without the semaphore becoming full.
Poco::Semaphore* newWaiterSemaphore()
{
    return new Poco::Semaphore(0, INT_MAX);
}
} // namespace

TEST(Semaphores, EachBroadcastLeavesOneCount)
{
    Semaphores set;
    set.broadcast(); // empty set
    std::unique_ptr<Poco::Semaphore> semaphore(newWaiterSemaphore());
    set.add(semaphore.get());
    set.add(semaphore.get()); // present once
    set.broadcast();
    set.broadcast();
    EXPECT_TRUE(Semaphores::tryWait(*semaphore, 0));
    EXPECT_TRUE(Semaphores::tryWait(*semaphore, 0));
    // The pointer was added twice and broadcast twice, yet exactly two counts remain, so the third
    // zero-time try fails.
    EXPECT_FALSE(Semaphores::tryWait(*semaphore, 0));
}

TEST(Semaphores, RemovedSemaphoresAreNotSignalled)
{
    Semaphores set;
    std::unique_ptr<Poco::Semaphore> kept(newWaiterSemaphore());
    std::unique_ptr<Poco::Semaphore> removed(newWaiterSemaphore());
    set.add(kept.get());
    set.add(removed.get());
    set.remove(removed.get());
    set.remove(removed.get()); // not present: ignored
    set.broadcast();
    EXPECT_TRUE(Semaphores::tryWait(*kept, 0));
    EXPECT_FALSE(Semaphores::tryWait(*removed, 0));
}

TEST(Semaphores, AFailingSemaphoreIsLoggedAndTheOthersAreSignalled)
{
    Semaphores set;
    // This semaphore starts at its maximum of one, so signalling it throws. Broadcast must catch
    // that and still reach the semaphore added after it.
    std::unique_ptr<Poco::Semaphore> full(new Poco::Semaphore(1, 1));
    std::unique_ptr<Poco::Semaphore> first(newWaiterSemaphore());
    std::unique_ptr<Poco::Semaphore> last(newWaiterSemaphore());
    set.add(first.get());
    set.add(full.get());
    set.add(last.get());
    LogCapture log;
    set.broadcast();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Semaphores::broadcast caught 'cannot signal semaphore' exception"});
    EXPECT_TRUE(Semaphores::tryWait(*first, 0));
    EXPECT_TRUE(Semaphores::tryWait(*last, 0));
}

TEST(Semaphores, WaitWithTimeOutThrowsAndBroadcastWakesWaiters)
{
    std::unique_ptr<Poco::Semaphore> semaphore(newWaiterSemaphore());
    Poco::Stopwatch watch;
    watch.start();
    EXPECT_THROW(Semaphores::wait(*semaphore, 50), Poco::TimeoutException);
    // Stopwatch::elapsed is in microseconds, so this checks that the 50 ms wait lasted at least 45
    // ms.
    EXPECT_GE(watch.elapsed(), 45 * 1000);

    Semaphores set;
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<Poco::Semaphore>> own;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
    {
        own.emplace_back(newWaiterSemaphore());
        set.add(own.back().get());
    }
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back(
            [&, i]
            {
                // Even threads use the unbounded wait and odd ones a 10 second try. A thread whose
                // try times out returns without counting, so woken reaches 4 only if the broadcast
                // signalled every semaphore. A broadcast that lands before a thread starts waiting
                // still works, because the count stays on the semaphore.
                if (i % 2 == 0)
                    Semaphores::wait(*own[i]);
                else if (!Semaphores::tryWait(*own[i], 10000))
                    return;
                ++woken;
            });
    set.broadcast();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
}
