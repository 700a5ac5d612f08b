#pragma once

// The one order of the locks the agent and the scheduler take, and of the
// library's locks they take under them: a scope names the rank of the lock it
// holds, and in every build it checks that its thread holds no lock of a later
// rank, nor one of the same rank: two locks of one rank are never held at once,
// but for the read lock of jobsLock inside its own read, and a recursive mutex
// taken again by its holder (RankedMutex.h). A reversed order ends the program at once
// with a line that names both ranks, so that it shows in any test that runs it,
// not only in a deadlock. The check costs one thread-local compare and store.
//
// The agent and the scheduler are two programs, each with its own part of the
// order; the cache's locks come after both (the scheduler reads the cache under
// its agents' lock), and the library's after the cache's.
//
// Without a rank, because no lock is ever taken under them: the platform's
// (src/platform sits below this library: a child process's state, the
// providers' and handlers' mutexes), the log file's, the compiler output's echo
// and the handshake refusal log's.

namespace Quarn::Utils
{
// <rank taken> <rank held>
inline constexpr const char* LOCK_ORDER_VIOLATED =
    "Lock order violated: a lock of rank %d was taken while one of rank %d is held\n";

class LockOrder
{
public:
    enum Rank
    {
        // The agent's, from the outermost (see agent/Builder.h).
        BuilderInstance = 1, // Builder::instance()'s mutex, held while the Builder is made
        Jobs = 2,            // the Builder's jobsLock (its read lock may be taken again inside its read lock)
        Slots = 3,           // BuildSlots' lock
        Stats = 4,           // SchedulerExchange's queueStatsLock
        SessionFolders = 5,  // RemoteJobs' foldersLock
        TaskPool = 6,        // the task pool's own lock, taken when a task starts under jobsLock
        Leaf = 7,            // a lock of the agent under which no other lock of the agent is taken
        ItemState = 8,       // JobItemState's lock
                             // The scheduler's, from the outermost (see scheduler/Scheduler.h).
        AgentConnections = 9,        // agentConnectionsLock
        JobQueue = 10,               // a job queue's lock (one at a time)
        Agents = 11,                 // agentsLock
        PendingCacheOperations = 12, // cacheOperationsLock
        SlotReservations = 13,       // SlotReservations' lock
        SchedulerLeaf = 14,          // SendingCosts' and AgentHandOvers' locks
        AgentObject = 15,            // an Agent record's object lock
        AgentSlots = 16,             // an Agent record's slots lock
                         // The cache's (the agent's, and the scheduler's under its own), from the outermost
                         // (see utils/Cache.h).
        CachePurge = 17,      // purgeMutex
        CacheWrite = 18,      // writeMutex
        CacheEntries = 19,    // entriesLock
        CacheNewEntries = 20, // newEntriesLock
        CacheOperations = 21, // cacheOperationMutex
        CacheDiskSpace = 22,  // diskSpaceCheckMutex
                              // The library's, from the outermost.
        CacheRecord = 23,     // a cache entry's or a cache operation's own lock
        Environments = 24,    // BuildEnvironmentManager's recursive mutex
        Environment = 25,     // a BuildEnvironment's lock
        Slot = 26,            // a build slot's own lock
        Job = 27,             // a job's own lock (its agents)
        Item = 28,            // a job item's own lock (an item's copy reads the item it copies)
        NextItem = 29,        // the own lock of the item after another in its chain (a compile after its
                              // pre-processing), taken under the first's
        OpenConnections = 30, // the network server's open connections
        LibraryLeaf = 31,     // the path and tracker-file mutexes, the environment file's (CompileStep)
        LineBudget =
            32, // the network server's line budgets per peer (PeerLineBudget), taken as a line is logged
        Waiters = 33,       // a waiter set's mutex
        SocketDeadline = 34 // a socket deadline's mutex
    };

    enum Access
    {
        Exclusive,
        Shared
    };

    explicit LockOrder(Rank rank, Access access = Exclusive);
    ~LockOrder();
    LockOrder(const LockOrder&) = delete;
    LockOrder& operator=(const LockOrder&) = delete;

    // What a lock that is taken and released apart from a scope uses: enter
    // checks the order and returns what leave restores.
    static int enter(Rank rank, Access access);
    static void leave(int previous);

private:
    int previous;
};
} // namespace Quarn::Utils
