/*
 * Exercises the SQLite index behind the cache: a new file gets its schema and a single version row
 * of 1.0, version 0.1 is upgraded by appending build_output, other versions are kept as they are
 * or disable the cache, and a NULL version counts as an unreadable index. PreparedDatabase writes
 * the file through its own short sessions before Cache::initialize opens it, then reads back the
 * version rows and columns. The remaining tests go through the harness to check row replacement, a
 * locked database, and a removed folder or index.
 */
#include "CacheTestHarness.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Event.h>
#include <Poco/Thread.h>

using namespace Quarn::CacheTesting;
using Poco::Data::Keywords::now;

namespace
{
// Forty repeated lowercase hex digits, the form a cache hash takes.
const std::string kA(40, 'a');
const std::string kB(40, 'b');
const std::string kC(40, 'c');

// A database file prepared before the cache opens it.
class PreparedDatabase
{
public:
    // directory is built from tree, which works because tree is declared before it and members are
    // constructed in declaration order. The trailing slash is needed because path() appends the
    // file name directly.
    PreparedDatabase() : directory(tree.path("cache") + "/")
    {
        Poco::File(directory).createDirectories();
        // The SQLite connector is registered for this object's lifetime and unregistered in the
        // destructor.
        Poco::Data::SQLite::Connector::registerConnector();
    }
    ~PreparedDatabase() { Poco::Data::SQLite::Connector::unregisterConnector(); }

    // This is the file name the cache uses for "quarn-scheduler", as the first test confirms
    // through getDatabasePath.
    std::string path() const { return directory + "quarn-scheduler-cache.db"; }

    void execute(const std::vector<std::string>& statements)
    {
        // Each call opens and closes its own session, so none stays open when the cache opens the
        // file.
        Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, path());
        for (const auto& sql : statements)
            session << sql, now;
    }

    std::vector<std::pair<int, int>> versions()
    {
        Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, path());
        std::vector<int> major;
        std::vector<int> minor;
        // Every row is read, so a duplicated version row would show up as a second pair.
        session << "SELECT major, minor FROM version", Poco::Data::Keywords::into(major),
            Poco::Data::Keywords::into(minor), now;
        std::vector<std::pair<int, int>> result;
        for (size_t i = 0; i < major.size(); ++i)
            result.emplace_back(major[i], minor[i]);
        return result;
    }

    std::vector<std::string> columns()
    {
        Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, path());
        std::vector<std::string> names;
        // Columns come in table order, so back() is the last one added.
        session << "SELECT name FROM pragma_table_info('cache')", Poco::Data::Keywords::into(names), now;
        return names;
    }

    Quarn::TestSupport::TempTree tree;
    Quarn::TestSupport::LogCapture log;
    std::string directory;
};

// Six columns without build_output, which the upgrade appends as a seventh.
const char* kOldCacheTable =
    "CREATE TABLE cache (file_hash VARCHAR(40) NOT NULL, build_env_hash VARCHAR(40) NOT "
    "NULL, agent_uuid VARCHAR(30) NOT NULL, originating_file_name TEXT NOT NULL, "
    "last_accessed INTEGER NOT NULL, file_size_bytes INTEGER NOT NULL)";
} // namespace

// The row inserted directly has a NULL build output and last_accessed 5. On reopening it loads
// with an empty output, the total is 10 + 20 = 30 bytes, the last purge reads as 5, and the
// version table still holds one row.
TEST(CacheDatabase, NewFileGetsSchemaAndVersionOnceAndOldRowsLoad)
{
    PreparedDatabase db;
    {
        Cache cache;
        cache.initialize(true, db.directory, "quarn-scheduler", 500, false, 500);
        EXPECT_EQ(cache.getDatabasePath(), db.path());
        EXPECT_TRUE(db.log.contains("Cache database version is 1.0. Max Size of FileStore is 500 MBytes"));
        cache.addEntry(kA, kB, "s.cpp", kAgent, 10, "out");
    }
    // The values are in column order: file hash kB, build environment hash kA, agent, file name,
    // last_accessed 5, size 20 and a NULL build output; the lookups below pass kA first and kB
    // second.
    db.execute({"INSERT INTO cache VALUES('" + kB + "', '" + kA + "', 'agent-2', 'n.cpp', 5, 20, NULL)"});
    Cache cache;
    cache.initialize(true, db.directory, "quarn-scheduler", 500, false, 500);
    EXPECT_EQ(db.versions(), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(cache.getEntryCount(), 2u);
    EXPECT_EQ(cache.getTotalBytes(), 30u);
    EXPECT_EQ(cache.getEntry(kA, kB, kAgent)->getBuildOutput(), "out");
    EXPECT_EQ(cache.getEntry(kA, kB, "agent-2")->getBuildOutput(), "");
    EXPECT_EQ(cache.getLastPurged(), Poco::Timestamp(5));
    EXPECT_TRUE(db.log.contains("Loaded 2 entries (0 MBytes) from Cache."));
}

TEST(CacheDatabase, VersionZeroOneIsUpgraded)
{
    PreparedDatabase db;
    db.execute({"CREATE TABLE version (major INTEGER NOT NULL DEFAULT 0, minor INTEGER NOT NULL DEFAULT 0)",
                "INSERT INTO version VALUES(0, 1)", kOldCacheTable,
                "INSERT INTO cache VALUES('" + kB + "', '" + kA + "', 'agent-1', 'n.cpp', 5, 20)"});
    Cache cache;
    cache.initialize(true, db.directory, "quarn-scheduler", 500, false, 500);
    EXPECT_EQ(db.versions(), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(db.columns().back(), "build_output");
    EXPECT_TRUE(db.log.contains("Cache database upgrade complete (from version 0.1 to 1.0)"));
    ASSERT_NE(cache.getEntry(kA, kB, "agent-1"), nullptr);
    EXPECT_EQ(cache.getEntry(kA, kB, "agent-1")->getBuildOutput(), "");
    EXPECT_TRUE(cache.isEnabled());
}

// Versions 1.3 and 2.0 are used as they are, and 0.2 and 2.1 disable the cache. In every case the
// upgrade is attempted and logged, and the version row is left unchanged.
TEST(CacheDatabase, OtherVersionsAreUsedUnchangedOrDisableTheCache)
{
    struct Case
    {
        int major;
        int minor;
        bool enabled;
    };
    for (const Case& c : {Case{1, 3, true}, Case{2, 0, true}, Case{0, 2, false}, Case{2, 1, false}})
    {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        PreparedDatabase db;
        db.execute(
            {"CREATE TABLE version (major INTEGER NOT NULL DEFAULT 0, minor INTEGER NOT NULL DEFAULT 0)",
             "INSERT INTO version VALUES(" + std::to_string(c.major) + ", " + std::to_string(c.minor) + ")",
             kOldCacheTable});
        Cache cache;
        cache.initialize(true, db.directory, "quarn-scheduler", 500, false, 500);
        EXPECT_EQ(cache.isEnabled(), c.enabled);
        EXPECT_EQ(db.versions(), (std::vector<std::pair<int, int>>{{c.major, c.minor}}));
        EXPECT_TRUE(db.log.contains("Upgrading database to version 1.0"));
        EXPECT_EQ(db.log.contains("cannot be upgraded"), !c.enabled);
    }
}

// A NULL major and minor fail conversion, so the file is moved aside with the conversion error in
// the warning. A new index at 1.0 takes its place, empty and enabled.
TEST(CacheDatabase, NullVersionIsAnUnreadableIndexThatIsMovedAsideWithTheConversionText)
{
    PreparedDatabase db;
    db.execute(
        {"CREATE TABLE version (major INTEGER, minor INTEGER)", "INSERT INTO version VALUES(NULL, NULL)"});
    Cache cache;
    cache.initialize(true, db.directory, "quarn-scheduler", 500, false, 500);
    EXPECT_FALSE(db.log.contains("Cache::initialize() exited with error"));
    EXPECT_TRUE(db.log.contains("cannot be read ("));
    EXPECT_TRUE(db.log.contains("Can not convert empty value."));
    EXPECT_EQ(cache.getEntryCount(), 0u);
    EXPECT_TRUE(cache.isEnabled());
    EXPECT_EQ(db.versions(), (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST(CacheDatabase, InsertOfTheSameIdentityReplacesTheRow)
{
    CacheHarness h("quarn-scheduler");
    h.cache().addEntry(kA, kB, "s.cpp", kAgent, 10, "one");
    // The second add has the same hashes and agent, so its size of 30 replaces the first row's 10
    // instead of adding a row.
    h.cache().addEntry(kA, kB, "t.cpp", kAgent, 30, "two");
    ASSERT_EQ(h.rows().size(), 1u);
    EXPECT_EQ(h.rows().front().size, 30u);
    h.expectConsistent("replaced");
}

TEST(CacheDatabase, LockedDatabaseIsLoggedAndChangesNothing)
{
    CacheHarness h("quarn-scheduler");
    // With the short timeout the add gives up while the exclusive transaction holds the file.
    h.cache().setSessionTimeout(1);
    Poco::Data::Session blocker(Poco::Data::SQLite::Connector::KEY, h.cache().getDatabasePath());
    blocker << "BEGIN EXCLUSIVE", now;
    h.log.clear();
    // The failed add returns null, logs the lock and leaves memory empty; after the rollback the
    // same add succeeds.
    EXPECT_EQ(h.cache().addEntry(kA, kB, "s.cpp", kAgent, 10, ""), nullptr);
    EXPECT_TRUE(h.log.contains("Failed to open a session to Cache database at '" +
                               h.cache().getDatabasePath() + "'. Database is locked"));
    EXPECT_EQ(h.cache().getEntryCount(), 0u);
    blocker << "ROLLBACK", now;
    EXPECT_NE(h.cache().addEntry(kA, kB, "s.cpp", kAgent, 10, ""), nullptr);
    h.expectConsistent("after the lock");
}

TEST(CacheDatabase, ARemovedCacheFolderOrIndexIsMadeAnewAndCachingGoesOn)
{
    const struct
    {
        const char* name;
        const char* application;
        bool wholeFolder;
    } cases[] = {
        {"the agent's cache folder", "quarn-agent", true},
        {"the agent's index alone", "quarn-agent", false},
        {"the scheduler's cache folder", "quarn-scheduler", true},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        CacheHarness h(entry.application);
        const bool agent = std::string(entry.application) == "quarn-agent";
        // For the scheduler the seed picks the letter of the first hash, and the key is built from
        // the same two hashes, so both branches return a key.
        auto add = [&](int seed)
        {
            if (agent)
                return h.addObject(seed);
            h.cache().addEntry(std::string(40, static_cast<char>('a' + seed)), kB, "s.cpp", kAgent, 10,
                               "out");
            return Quarn::Utils::makeCacheKey(std::string(40, static_cast<char>('a' + seed)), kB);
        };
        add(1);
        ASSERT_EQ(h.cache().getEntryCount(), 1u);
        if (entry.wholeFolder)
            Poco::File(h.cacheDirectory).remove(true);
        else
            Poco::File(h.cache().getDatabasePath()).remove();

        add(2);
        add(3);
        EXPECT_TRUE(h.log.contains("has been removed; creating a new one"));
        EXPECT_FALSE(h.log.contains("no such table"));
        EXPECT_TRUE(h.cache().isEnabled());
        // The objects of the folder went with it; an index removed alone leaves
        // its store, which is indexed again.
        EXPECT_EQ(h.cache().getEntryCount(), entry.wholeFolder ? 2u : 3u);
        h.expectConsistent("after the heal");
        h.restart();
        // The counts survive a restart, so the new index was written to disk.
        EXPECT_EQ(h.cache().getEntryCount(), entry.wholeFolder ? 2u : 3u);
    }
}
