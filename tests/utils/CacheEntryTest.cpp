/*
 * Exercises CacheEntry and the helpers around its map. A key is the file hash, an underscore and
 * the command hash, and an agent key adds another underscore and the agent id; hashes that are not
 * 40 lowercase hex digits yield empty keys, which the map refuses. The map keeps entries of
 * several agents under one key and finds, collects and removes them separately, and copying it
 * gives distinct objects with equal fields. The JSON and copy tests check that all seven fields
 * survive, and that a read with a missing key throws after updating earlier fields.
 */
#include "utils/CacheEntry.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

using namespace Quarn::Utils;

namespace
{
const std::string kA(40, 'a');
const std::string kB(40, 'b');
const std::string kC(40, 'c');

// Only the two hashes and the agent vary; the timestamp 1234567, size 42 and output "out" are
// fixed.
CacheEntryPtr makeEntry(const std::string& cmd, const std::string& file, const std::string& agent)
{
    return std::make_shared<CacheEntry>(cmd, file, agent, "src.cpp", Poco::Timestamp(1234567), 42, "out");
}

// Compares all seven fields, for cases where the two objects are distinct.
void expectSameFields(const CacheEntry& a, const CacheEntry& b)
{
    EXPECT_EQ(a.getClExeArgsHash(), b.getClExeArgsHash());
    EXPECT_EQ(a.getPreProcFileHash(), b.getPreProcFileHash());
    EXPECT_EQ(a.getAgentUuid(), b.getAgentUuid());
    EXPECT_EQ(a.getOriginatingFileName(), b.getOriginatingFileName());
    EXPECT_EQ(a.getLastAccessed(), b.getLastAccessed());
    EXPECT_EQ(a.getFileSizeBytes(), b.getFileSizeBytes());
    EXPECT_EQ(a.getBuildOutput(), b.getBuildOutput());
}
} // namespace

TEST(CacheEntryKeys, KeyPutsTheFileHashFirstAndMatchesTheBuilders)
{
    auto entry = makeEntry(kA, kB, "A1");
    EXPECT_EQ(entry->getKey(), kB + "_" + kA);
    // The key is 40 + 1 + 40 = 81 characters.
    EXPECT_EQ(entry->getKey().size(), 81u);
    EXPECT_EQ(entry->getAgentKey(), kB + "_" + kA + "_A1");
    EXPECT_EQ(makeCacheKey(kA, kB), entry->getKey());
    EXPECT_EQ(makeCacheAgentKey(kA, kB, "A1"), entry->getAgentKey());
    EXPECT_EQ(makeCacheAgentKey(*entry), entry->getAgentKey());
}

TEST(CacheEntryKeys, EmptyAgentGivesKeyWithoutTrailingUnderscoreSoTheEntryIsNotFound)
{
    auto entry = makeEntry(kA, kB, "");
    // The entry's own agent key ends in an underscore, while the builder drops it for an empty
    // agent, so only a lookup through the entry finds it.
    EXPECT_EQ(entry->getAgentKey(), kB + "_" + kA + "_");
    EXPECT_EQ(makeCacheAgentKey(kA, kB, ""), kB + "_" + kA);
    CacheEntryMap map;
    insertCacheEntry(map, entry);
    EXPECT_EQ(findCacheEntry(map, makeCacheKey(kA, kB), makeCacheAgentKey(kA, kB, "")), nullptr);
    EXPECT_EQ(findCacheEntry(map, *entry), entry);
}

TEST(CacheEntryKeys, MalformedHashesGiveEmptyKeys)
{
    // Too short, too long, upper case, a non-hex letter, a path and a slash each break the rule of
    // 40 lowercase hex digits.
    const std::vector<std::string> bad = {"",
                                          std::string(39, 'a'),
                                          std::string(41, 'a'),
                                          std::string(40, 'A'),
                                          std::string(39, 'a') + "g",
                                          "../../../../../../../../../../../../etc/x",
                                          std::string(39, 'a') + "/"};
    for (const auto& hash : bad)
    {
        SCOPED_TRACE(hash);
        EXPECT_FALSE(isValidCacheHash(hash));
        EXPECT_EQ(makeCacheKey(hash, kB), "");
        EXPECT_EQ(makeCacheKey(kA, hash), "");
        EXPECT_EQ(makeCacheAgentKey(hash, kB, "A1"), "");
        auto entry = makeEntry(hash, kB, "A1");
        EXPECT_EQ(entry->getKey(), "");
        EXPECT_EQ(entry->getAgentKey(), "");
        CacheEntryMap map;
        insertCacheEntry(map, entry);
        // An entry with an empty key is not inserted.
        EXPECT_TRUE(map.empty());
    }
    EXPECT_TRUE(isValidCacheHash("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_TRUE(isValidCacheKey(kB + "_" + kA));
    EXPECT_FALSE(isValidCacheKey(kB + "-" + kA));
    EXPECT_FALSE(isValidCacheKey(kB + "_" + kA + "_"));
    EXPECT_FALSE(isValidCacheKey(kB));
}

TEST(CacheEntryMapFunctions, TwoAgentsUnderOneKeyAreFoundCollectedAndRemovedApart)
{
    CacheEntryMap map;
    auto one = makeEntry(kA, kB, "A1");
    auto two = makeEntry(kA, kB, "A2");
    auto other = makeEntry(kC, kB, "A1");
    insertCacheEntry(map, one);
    insertCacheEntry(map, two);
    insertCacheEntry(map, other);

    EXPECT_EQ(findCacheEntry(map, one->getKey(), one->getAgentKey()), one);
    EXPECT_EQ(findCacheEntry(map, *two), two);
    EXPECT_EQ(findCacheEntry(map, one->getKey(), makeCacheAgentKey(kA, kB, "A3")), nullptr);
    // A hyphen in place of the underscore makes a different agent key, which is not found.
    EXPECT_EQ(findCacheEntry(map, one->getKey(), one->getKey() + "-A1"), nullptr);
    EXPECT_EQ(findCacheEntryForAgent(map, one->getKey(), "A2"), two);
    // The agent id must match whole: "A" matches neither "A1" nor "A2".
    EXPECT_EQ(findCacheEntryForAgent(map, one->getKey(), "A"), nullptr);
    EXPECT_EQ(findCacheEntryForAgent(map, one->getKey(), ""), nullptr);

    std::vector<CacheEntryPtr> found{other};
    collectCacheEntrys(map, one->getKey(), found);
    // collectCacheEntrys appends to what the vector already holds, so 1 + 2 = 3.
    ASSERT_EQ(found.size(), 3u); // appended, not cleared
    EXPECT_EQ(found[0], other);

    removeCacheEntry(map, *one);
    EXPECT_EQ(findCacheEntry(map, *one), nullptr);
    EXPECT_EQ(findCacheEntry(map, *two), two);
    EXPECT_EQ(one->getAgentUuid(), "A1");                     // still alive for its holder
    removeCacheEntry(map, one->getKey(), one->getAgentKey()); // nothing left to remove
    EXPECT_EQ(map.size(), 2u);
}

TEST(CacheEntryMapFunctions, CopyReplacesTheDestinationWithFreshCopies)
{
    CacheEntryMap source;
    insertCacheEntry(source, makeEntry(kA, kB, "A1"));
    insertCacheEntry(source, makeEntry(kC, kB, "A1"));
    CacheEntryMap destination;
    auto old = makeEntry(kA, kC, "A9");
    insertCacheEntry(destination, old);

    // The destination's old entry is dropped, and each source entry arrives as a new object with
    // equal fields.
    copyCacheEntryMap(source, destination);
    ASSERT_EQ(destination.size(), 2u);
    EXPECT_EQ(findCacheEntry(destination, *old), nullptr);
    for (const auto& node : source)
    {
        auto copy = findCacheEntry(destination, *node.second);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, node.second);
        expectSameFields(*copy, *node.second);
    }
    clearCacheEntryMap(destination);
    EXPECT_TRUE(destination.empty());
}

TEST(CacheEntryJson, RoundTripKeepsAllFieldsWithMicrosecondPrecision)
{
    // The size 5000000000 needs more than 32 bits, and the timestamp's last microsecond digit must
    // survive stringify and parse.
    CacheEntry entry(kA, kB, "A1", "dir/src.cpp", Poco::Timestamp(1700000000123457), 5000000000ULL,
                     "warning C4996");
    Poco::JSON::Object object;
    entry.toJSON(object);
    EXPECT_EQ(object.size(), 7u);
    std::ostringstream text;
    object.stringify(text);
    auto parsed = Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
    CacheEntry read(parsed);
    expectSameFields(entry, read);
    EXPECT_EQ(read.getLastAccessed().epochMicroseconds(), 1700000000123457);
}

TEST(CacheEntryJson, MissingKeyThrowsAfterEarlierKeysWereRead)
{
    CacheEntry entry(kA, kB, "A1", "src.cpp", Poco::Timestamp(7), 1, "out");
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
    entry.toJSON(*object);
    object->remove("build_output");
    // fromJSON sets the hash read before reaching the missing key but leaves the build output at
    // "keep", so a failed read can leave a partly updated entry.
    CacheEntry target(kC, kC, "", "", 0, "keep");
    EXPECT_THROW(target.fromJSON(object), Poco::InvalidAccessException);
    EXPECT_EQ(target.getClExeArgsHash(), kA);
    EXPECT_EQ(target.getBuildOutput(), "keep");
    // A null object throws NullPointerException.
    EXPECT_THROW(target.fromJSON(nullptr), Poco::NullPointerException);
    // Constructing an entry from the same object fails the same way.
    EXPECT_THROW(CacheEntry{object}, Poco::InvalidAccessException);
}

TEST(CacheEntryCopy, CopyAndAssignmentCopyEveryField)
{
    CacheEntry entry(kA, kB, "A1", "src.cpp", Poco::Timestamp(99), 7, "out");
    CacheEntry copy(entry);
    expectSameFields(entry, copy);
    CacheEntry assigned(kC, kC, "x", "y", 1, "z");
    assigned = entry;
    expectSameFields(entry, assigned);
}
