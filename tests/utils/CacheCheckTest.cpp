// Objects are checked against their size and digest before they are served, a
// damaged one leaves memory, index and store, and an index that cannot be read
// is moved aside and rebuilt from the store's checked files.

#include "CacheTestHarness.h"

#include "support/TempTree.h"
#include "utils/CacheObjectDigest.h"

#include <Poco/Glob.h>

#include <fstream>
#include <random>

using namespace Quarn::CacheTesting;
using Poco::Data::Keywords::now;
using Quarn::TestSupport::TempTree;
using Quarn::Utils::CacheObjectDigest;

namespace
{
// Gives the path of the digest file that CacheObjectDigest::digestFilePath derives from the key's
// store file, so the damages and checks below reach the digest the same way the cache does.
std::string digestOf(Cache& cache, const std::string& key)
{
    return CacheObjectDigest::digestFilePath(cache.getFilePath(key));
}

// The ways a stored object and its digest get damaged, applied to the store
// file of `key`; `other` is another key of the same store.
struct Damage
{
    const char* name;
    std::function<void(Cache& cache, const std::string& key, const std::string& other)> apply;
};

// The table is a function-local static, built on the first call and shared by every later one.
// Each apply edits files on disk only and leaves the index row and the in-memory entry as they
// were, so the check that follows is what has to notice.
const std::vector<Damage>& damages()
{
    static const std::vector<Damage> table = {
        {"truncated to half its size",
         [](Cache& cache, const std::string& key, const std::string&)
         {
             const std::string path = cache.getFilePath(key);
             const std::string content = TempTree::read(path);
             // For the 3000-byte object of the test below this leaves 1500 bytes, so the size
             // recorded for the entry no longer matches.
             TempTree::overwrite(path, content.substr(0, content.size() / 2));
         }},
        {"same-size garbage",
         [](Cache& cache, const std::string& key, const std::string&)
         {
             const std::string path = cache.getFilePath(key);
             // Keeping the length means the size still matches, and only the digest comparison can
             // reject the content.
             TempTree::overwrite(path, TempTree::randomBytes(TempTree::read(path).size(), 7));
         }},
        {"another key's object", [](Cache& cache, const std::string& key, const std::string& other)
         { TempTree::overwrite(cache.getFilePath(key), TempTree::read(cache.getFilePath(other))); }},
        {"a zero-length file", [](Cache& cache, const std::string& key, const std::string&)
         { TempTree::overwrite(cache.getFilePath(key), ""); }},
        {"a missing digest", [](Cache& cache, const std::string& key, const std::string&)
         { Poco::File(digestOf(cache, key)).remove(); }},
        {"a digest that does not match",
         [](Cache& cache, const std::string& key, const std::string& other)
         {
             // The other key's digest, its size rewritten to this object's.
             CacheObjectDigest theirs;
             // ASSERT_TRUE returns only from this lambda, so a failed read is reported but the
             // caller's checks still run.
             ASSERT_TRUE(CacheObjectDigest::readFile(digestOf(cache, other), theirs));
             // The size is the object's own, so this digest differs from the object in its CRC
             // alone.
             const Poco::UInt64 size = Poco::File(cache.getFilePath(key)).getSize();
             TempTree::overwrite(digestOf(cache, key),
                                 CacheObjectDigest(theirs.getCrc(), size).fileContent());
         }},
        {"a digest file that is no digest", [](Cache& cache, const std::string& key, const std::string&)
         { TempTree::overwrite(digestOf(cache, key), "crc32:zzzzzzzz 12\n"); }},
    };
    return table;
}

// Expands a glob pattern into a set of distinct paths and returns how many there are, zero when
// nothing matches; it counts the moved-aside index files.
size_t countFiles(const std::string& pattern)
{
    std::set<std::string> files;
    Poco::Glob::glob(pattern, files);
    return files.size();
}
} // namespace

// An untouched object must pass the check of its store file and the check of a byte-identical copy
// written elsewhere, with no damage warning and with memory, index and store still agreeing.
TEST(CacheCheck, AnIntactObjectPassesInPlaceAndAsACopy)
{
    CacheHarness h;
    const std::string key = h.addObject(1, 5000);
    // Lookups take the cache key and the agent key, which is the cache key, an underscore and the
    // agent id.
    auto entry = h.cache().getEntry(key, key + "_" + kAgent);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(h.cache().checkStoredObject(entry));
    const std::string copy = h.tree.write("delivered/a.obj", TempTree::read(h.cache().getFilePath(key)));
    // The copy lives outside the store, so this passes on the copy's own bytes measured against
    // the entry's recorded size and digest.
    EXPECT_TRUE(h.cache().checkObject(entry, copy));
    EXPECT_EQ(h.log.count("is damaged"), 0u);
    h.expectConsistent("intact");
}

// Each damage runs in its own harness, so a removal in one case cannot affect the next. After the
// failed check the warning appears once, the entry, store file and digest are gone, only the other
// key's row remains, and adding the same object again serves it.
TEST(CacheCheck, EachDamageRemovesTheEntryWithAWarningNamingItsKeyAndAFreshAddServesAgain)
{
    for (const Damage& damage : damages())
    {
        SCOPED_TRACE(damage.name);
        CacheHarness h;
        const std::string key = h.addObject(1, 3000);
        // The two sizes differ, 3000 and 2000 bytes, so copying the other key's object over this
        // one also changes its size.
        const std::string other = h.addObject(2, 2000);
        auto entry = h.cache().getEntry(key, key + "_" + kAgent);
        ASSERT_NE(entry, nullptr);
        damage.apply(h.cache(), key, other);

        EXPECT_FALSE(h.cache().checkStoredObject(entry));

        EXPECT_EQ(h.log.count("Cache: the object of '" + key + "' is damaged"), 1u);
        EXPECT_EQ(h.cache().getEntry(key, key + "_" + kAgent), nullptr);
        EXPECT_FALSE(Poco::File(h.cache().getFilePath(key)).exists());
        EXPECT_FALSE(Poco::File(digestOf(h.cache(), key)).exists());
        // There are two rows before the damage and one is removed, so only the row of `other` is
        // left.
        EXPECT_EQ(h.rows().size(), 1u);
        h.expectConsistent("after the removal");

        // Seed 1 with 3000 bytes must give the same key again, because the lookup below still uses
        // the old key.
        h.addObject(1, 3000);
        auto fresh = h.cache().getEntry(key, key + "_" + kAgent);
        ASSERT_NE(fresh, nullptr);
        EXPECT_TRUE(h.cache().checkStoredObject(fresh));
        h.expectConsistent("after the fresh add");
    }
}

// A copy with one changed bit keeps its 3000-byte size, so the rejection has to come from the
// content comparison, which the warning names. The entry is dropped although the store file itself
// is intact.
TEST(CacheCheck, ADamagedCopyAboutToBeDeliveredRemovesTheEntry)
{
    CacheHarness h;
    const std::string key = h.addObject(1, 3000);
    auto entry = h.cache().getEntry(key, key + "_" + kAgent);
    ASSERT_NE(entry, nullptr);
    std::string bytes = TempTree::read(h.cache().getFilePath(key));
    // XOR with 1 flips the lowest bit of byte 1500, the middle of the 3000 bytes.
    bytes[1500] = static_cast<char>(bytes[1500] ^ 0x01);
    const std::string copy = h.tree.write("delivered/a.obj", bytes);

    EXPECT_FALSE(h.cache().checkObject(entry, copy));

    EXPECT_TRUE(h.log.contains("Cache: the object of '" + key + "' is damaged (its content does not match"));
    EXPECT_EQ(h.cache().getEntryCount(), 0u);
    h.expectConsistent("removed");
}

// A copy about to be delivered is checked by the digest of the bytes it was
// written from, taken as it was written, exactly as a reading of it would be.
TEST(CacheCheck, ACopyCheckedByTheDigestOfItsWrittenBytesPassesIntactAndRemovesTheEntryWhenDamaged)
{
    // Each case changes the bytes before they are written and names the expected warning suffix; a
    // null damage marks the intact case, which must pass.
    struct CopyCase
    {
        const char* name;
        std::function<void(std::string& bytes)> change;
        const char* damage;
    };
    // Dropping one byte gives 2999 bytes against the recorded 3000, which the warning reports as a
    // size mismatch, while a flipped bit keeps the size and reaches the content comparison.
    const std::vector<CopyCase> cases{
        {"intact", [](std::string&) {}, nullptr},
        {"one bit flipped", [](std::string& bytes) { bytes[1500] = static_cast<char>(bytes[1500] ^ 0x01); },
         "(its content does not match"},
        {"one byte short", [](std::string& bytes) { bytes.pop_back(); }, "(its size "},
    };
    for (const CopyCase& each : cases)
    {
        SCOPED_TRACE(each.name);
        CacheHarness h;
        const std::string key = h.addObject(1, 3000);
        auto entry = h.cache().getEntry(key, key + "_" + kAgent);
        ASSERT_NE(entry, nullptr);
        std::string bytes = TempTree::read(h.cache().getFilePath(key));
        each.change(bytes);
        CacheObjectDigest written;
        // checkCopiedObject receives only the entry and this digest, with no path, so the digest
        // taken here as the file is written is all it judges.
        ASSERT_TRUE(CacheObjectDigest::ofFile(h.tree.write("written/a.obj", bytes), written));

        // The call must return true exactly for the intact case.
        EXPECT_EQ(h.cache().checkCopiedObject(entry, written), each.damage == nullptr);

        if (each.damage == nullptr)
        {
            EXPECT_EQ(h.log.count("is damaged"), 0u);
            EXPECT_EQ(h.cache().getEntryCount(), 1u);
        }
        else
        {
            EXPECT_TRUE(h.log.contains("Cache: the object of '" + key + "' is damaged " + each.damage));
            EXPECT_EQ(h.cache().getEntryCount(), 0u);
        }
        h.expectConsistent(each.name);
    }
}

TEST(CacheCheck, TheSchedulerHoldsNoObjectsAndChecksNothing)
{
    CacheHarness h("quarn-scheduler");
    // The scheduler keeps index rows without store files; the fifth argument, 10, is stored as the
    // entry's size.
    auto entry = h.cache().addEntry(std::string(40, 'a'), std::string(40, 'b'), "s.cpp", kAgent, 10, "");
    ASSERT_NE(entry, nullptr);
    // With no object to compare, the check passes and the entry stays.
    EXPECT_TRUE(h.cache().checkStoredObject(entry));
    EXPECT_EQ(h.cache().getEntryCount(), 1u);
}

// At start the digest of `vanished` is removed with its entry, and the warning names a digest
// without its object. `replaced` is still loaded but fails its check, and `kept` passes.
TEST(CacheCheck, ACrashBetweenTheMoveOfTheDigestAndTheMoveOfTheObjectIsNeverServedAndIsCleanedAtStart)
{
    CacheHarness h;
    const std::string kept = h.addObject(1, 3000);
    const std::string replaced = h.addObject(2, 3000);
    const std::string vanished = h.addObject(3, 3000);
    // The new digest of `replaced` is in place, its new object is not.
    TempTree::overwrite(digestOf(h.cache(), replaced),
                        CacheObjectDigest(0x12345678u, 3000 + 1).fileContent());
    // The object of `vanished` never arrived: its row and its digest are there.
    Poco::File(h.cache().getFilePath(vanished)).remove();

    h.restart();

    EXPECT_TRUE(h.log.contains("a digest without its object"));
    EXPECT_FALSE(Poco::File(digestOf(h.cache(), vanished)).exists());
    EXPECT_EQ(h.cache().getEntry(vanished, vanished + "_" + kAgent), nullptr);
    auto entry = h.cache().getEntry(replaced, replaced + "_" + kAgent);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(h.cache().checkStoredObject(entry));
    EXPECT_TRUE(h.cache().checkStoredObject(h.cache().getEntry(kept, kept + "_" + kAgent)));
    h.expectConsistent("after the start");
}

// A digest's text is "crc32:" and eight lowercase hex digits, with the size given to fromText
// separately. Upper case, seven or nine digits, another algorithm, a "0x" prefix or a sign are
// refused.
TEST(CacheCheck, DigestTextsRoundTripAndOthersAreRefused)
{
    const CacheObjectDigest digest(0x00ab12cdu, 42);
    CacheObjectDigest read;
    ASSERT_TRUE(CacheObjectDigest::fromText(digest.text(), 42, read));
    // Leading zeros are kept: 0x00ab12cd gives the eight digits "00ab12cd".
    EXPECT_EQ(digest.text(), "crc32:00ab12cd");
    EXPECT_EQ(read, digest);
    for (const char* bad : {"", "crc32:", "crc32:00AB12CD", "crc32:00ab12c", "crc32:00ab12cd0",
                            "md5:00ab12cd", "crc32:0x0ab12c", "crc32:-0ab12cd"})
        EXPECT_FALSE(CacheObjectDigest::fromText(bad, 42, read)) << bad;
    TempTree tree;
    // The file form is the text, a space, a decimal size and a newline. Each listed file lacks one
    // of these or adds a trailing space or a minus sign, and is refused.
    for (const char* bad : {"", "crc32:00ab12cd 42", "crc32:00ab12cd\n", "crc32:00ab12cd x42\n",
                            "crc32:00ab12cd 42 \n", "crc32:00ab12cd -1\n"})
        EXPECT_FALSE(CacheObjectDigest::readFile(tree.write("d.crc", bad), read)) << bad;
    // What fileContent writes is what readFile accepts, so the pair round-trips.
    ASSERT_TRUE(CacheObjectDigest::readFile(tree.write("d.crc", digest.fileContent()), read));
    EXPECT_EQ(read, digest);
    // A file that does not exist is refused like a malformed one.
    EXPECT_FALSE(CacheObjectDigest::readFile(tree.path("missing.crc"), read));
}

// ---- An index that cannot be read heals at start ------------------------------------

TEST(CacheHeal, AnUnreadableIndexIsMovedAsideAndTheCheckedStoreFilesAreIndexedAgain)
{
    // movedAside tells whether the unreadable file is expected to be renamed aside with a "cannot
    // be read" warning. An empty or missing file is not moved aside, yet in every case the store
    // is indexed again.
    const struct
    {
        const char* name;
        std::function<void(const std::string& database)> damage;
        bool movedAside;
    } cases[] = {
        {"truncated",
         [](const std::string& database)
         {
             const std::string content = TempTree::read(database);
             TempTree::overwrite(database, content.substr(0, content.size() / 2));
         },
         true},
        {"random bytes",
         [](const std::string& database)
         { TempTree::overwrite(database, TempTree::randomBytes(TempTree::read(database).size(), 11)); },
         true},
        {"wrong schema",
         [](const std::string& database)
         {
             // The file is made afresh with a version row of 1.0 and a cache table whose columns
             // differ from the cache's own.
             Poco::File(database).remove();
             Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, database);
             session << "CREATE TABLE version (major INTEGER NOT NULL DEFAULT 0, minor INTEGER NOT NULL "
                        "DEFAULT 0)",
                 now;
             session << "INSERT INTO version VALUES(1, 0)", now;
             session << "CREATE TABLE cache (file_hash TEXT, payload BLOB)", now;
         },
         true},
        {"empty file", [](const std::string& database) { TempTree::overwrite(database, ""); }, false},
        {"missing file", [](const std::string& database) { Poco::File(database).remove(); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CacheHarness h;
        std::vector<std::string> keys;
        // Enough rows that the index spans many pages.
        for (int seed = 1; seed <= 60; ++seed)
            keys.push_back(h.addObject(seed, 200 + seed));
        // The first object is overwritten with 7 bytes, so the rebuild drops it. With the stray
        // file below, that makes 2 removed files and 59 of the 60 entries kept, the counts the log
        // line must report.
        const std::string damaged = keys.front();
        TempTree::overwrite(h.cache().getFilePath(damaged), "garbage");
        // A file in the store that no key names is removed by the rebuild.
        h.tree.write("var/opt/Quarn/cache/files/not/a-key.obj", "stray");
        const std::string database = h.cache().getDatabasePath();
        // The cache keeps no session open between its operations.
        c.damage(database);
        // The log is cleared so the checks below see only what the restart logs.
        h.log.clear();

        h.restart();

        EXPECT_TRUE(h.cache().isEnabled());
        EXPECT_FALSE(h.log.contains("Cache::initialize() exited with error"));
        EXPECT_EQ(h.log.contains("cannot be read"), c.movedAside);
        // Moving aside leaves exactly one file named after the database with a ".damaged-" suffix.
        EXPECT_EQ(countFiles(database + ".damaged-*"), c.movedAside ? 1u : 0u);
        EXPECT_TRUE(h.log.contains("Cache: indexed the store again: kept 59 entries, removed 2 files"));
        for (const std::string& key : keys)
        {
            auto entry = h.cache().getEntry(key, key + "_" + kAgent);
            // Every key except the damaged one must be found, and each entry found must pass its
            // check.
            EXPECT_EQ(entry != nullptr, key != damaged) << key;
            EXPECT_TRUE(!entry || h.cache().checkStoredObject(entry)) << key;
        }
        EXPECT_FALSE(Poco::File(h.tree.path("var/opt/Quarn/cache/files/not/a-key.obj")).exists());
        h.expectConsistent("healed");

        // The new index is an ordinary one: the next start loads it and indexes nothing.
        h.log.clear();
        // A second start must load the rebuilt index without indexing the store again and keep the
        // same 59 entries.
        h.restart();
        EXPECT_FALSE(h.log.contains("indexed the store again"));
        EXPECT_EQ(h.cache().getEntryCount(), 59u);
        h.expectConsistent("restarted");
    }
}

// The scheduler has no store to rebuild from, so its unreadable index is replaced by an empty one.
// The warning appears, no reindexing is logged, no entries remain, and a later add writes a row as
// usual.
TEST(CacheHeal, TheSchedulersUnreadableIndexIsReplacedByAnEmptyOne)
{
    CacheHarness h("quarn-scheduler");
    h.cache().addEntry(std::string(40, 'a'), std::string(40, 'b'), "s.cpp", kAgent, 10, "");
    const std::string database = h.cache().getDatabasePath();
    h.restart();
    TempTree::overwrite(database, TempTree::randomBytes(8192, 3));

    h.restart();

    EXPECT_TRUE(h.cache().isEnabled());
    EXPECT_TRUE(h.log.contains("cannot be read"));
    EXPECT_FALSE(h.log.contains("indexed the store again"));
    EXPECT_EQ(h.cache().getEntryCount(), 0u);
    h.cache().addEntry(std::string(40, 'a'), std::string(40, 'b'), "s.cpp", kAgent, 10, "");
    EXPECT_EQ(h.rows().size(), 1u);
    h.expectConsistent("after a new add");
}
