/*
 * Checks that readLocked copies a field and writeLocked assigns it while the given lock is held in
 * the right mode, and that the lock is free afterwards. Probe stands in for the field. Its copy
 * constructor and copy assignment ask a second thread, through viewFromOtherThread, whether the
 * lock could be taken for reading and for writing at that moment. The answer goes into a LockView
 * the test owns. A Poco::RWLock gives separate answers for the two modes, while every mutex gives
 * one answer for both.
 */
#include "utils/LockedField.h"

#include <Poco/Mutex.h>
#include <Poco/RWLock.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace Quarn::Utils;

namespace
{
// What another thread could take of the lock at one moment (each try is undone at once).
struct LockView
{
    bool readable = false;
    bool writable = false;
};

// The try runs on a separate thread because the testing thread is the holder: a recursive
// Poco::Mutex would let its own holder in, and std::mutex::try_lock by its owner is undefined.
// Joining before the return keeps the by-reference capture valid.
bool onOtherThread(const std::function<bool()>& attempt)
{
    bool taken = false;
    std::thread other([&] { taken = attempt(); });
    other.join();
    return taken;
}

// Takes and at once releases the lock the way `take` names; false when it is held against that.
template <typename Lock> bool tryAndRelease(Lock& lock, bool (Lock::*take)())
{
    if (!(lock.*take)())
        return false;
    lock.unlock();
    return true;
}

LockView viewFromOtherThread(Poco::RWLock& lock)
{
    LockView view;
    view.readable = onOtherThread([&] { return tryAndRelease(lock, &Poco::RWLock::tryReadLock); });
    // Each mode is tried on its own thread and released at once, so the read try cannot block the
    // write try.
    view.writable = onOtherThread([&] { return tryAndRelease(lock, &Poco::RWLock::tryWriteLock); });
    return view;
}

// A mutex admits nobody else, reader or writer.
template <typename Mutex> LockView viewFromOtherThread(Mutex& mutex)
{
    const bool free = onOtherThread([&] { return tryAndRelease(mutex, &Mutex::tryLock); });
    return LockView{free, free};
}

LockView viewFromOtherThread(std::mutex& mutex)
{
    const bool free = onOtherThread([&] { return tryAndRelease(mutex, &std::mutex::try_lock); });
    return LockView{free, free};
}

// A field that records how its lock looked to another thread while it was being
// copied (a read) or assigned (a write).
template <typename Lock> struct Probe
{
    Lock* lock = nullptr;
    LockView* seen = nullptr;

    Probe(Lock& guarded, LockView& view) : lock(&guarded), seen(&view) {}
    // Runs inside readLocked while it copies, so the view records the lock as it is held at that
    // moment.
    Probe(const Probe& other) : lock(other.lock), seen(other.seen) { *seen = viewFromOtherThread(*lock); }
    Probe& operator=(const Probe& other)
    {
        lock = other.lock;
        seen = other.seen;
        *seen = viewFromOtherThread(*lock);
        return *this;
    }
};

template <typename Lock> void expectFree(Lock& lock)
{
    const LockView after = viewFromOtherThread(lock);
    EXPECT_TRUE(after.readable);
    EXPECT_TRUE(after.writable);
}
} // namespace

TEST(LockedField, ARecordLockIsHeldForReadingWhileTheFieldIsCopied)
{
    Poco::RWLock lock;
    // Starts opposite to the expected result, so passing shows the probe actually ran and wrote.
    LockView seen{false, true};
    const Probe<Poco::RWLock> field(lock, seen);
    const Probe<Poco::RWLock> copy = readLocked(lock, field);
    EXPECT_TRUE(seen.readable) << "another reader must get in";
    EXPECT_FALSE(seen.writable) << "no writer may get in";
    EXPECT_EQ(copy.lock, &lock);
    expectFree(lock);
}

TEST(LockedField, ARecordLockIsHeldForWritingWhileTheFieldIsAssigned)
{
    Poco::RWLock lock;
    LockView seen{true, true};
    Probe<Poco::RWLock> field(lock, seen);
    // The temporary comes from the two-argument constructor, which records nothing; only the
    // assignment does. Declaring the copy operations leaves Probe without implicit move members,
    // so this rvalue still goes through operator=.
    writeLocked(lock, field, Probe<Poco::RWLock>(lock, seen));
    EXPECT_FALSE(seen.readable);
    EXPECT_FALSE(seen.writable);
    expectFree(lock);
}

template <typename Mutex> void expectHeldWhileReadAndWritten()
{
    Mutex mutex;
    LockView seen{true, true};
    Probe<Mutex> field(mutex, seen);
    const Probe<Mutex> copy = readLocked(mutex, field);
    EXPECT_FALSE(seen.readable) << "read: the mutex is held while the field is copied";
    // Reset, since the read left both flags false and the write check would otherwise pass without
    // running.
    seen = LockView{true, true};
    writeLocked(mutex, field, copy);
    EXPECT_FALSE(seen.writable) << "write: the mutex is held while the field is assigned";
    expectFree(mutex);
}

TEST(LockedField, AMutexIsHeldWhileTheFieldIsReadOrWritten)
{
    expectHeldWhileReadAndWritten<Poco::FastMutex>();
    expectHeldWhileReadAndWritten<Poco::Mutex>();
    expectHeldWhileReadAndWritten<std::mutex>();
}

TEST(LockedField, AWriteMovesAValueGivenAsAnRvalue)
{
    std::mutex mutex;
    std::unique_ptr<int> field;
    auto value = std::make_unique<int>(7);
    writeLocked(mutex, field, std::move(value));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(*field, 7);
    // The source is null only if writeLocked forwarded the rvalue and moved it.
    EXPECT_EQ(value, nullptr);
    expectFree(mutex);
}
