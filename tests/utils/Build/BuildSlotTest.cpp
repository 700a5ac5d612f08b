/*
 * Checks the free functions over BuildSlotVector, a vector of shared BuildSlot pointers in which
 * null entries may appear, along with BuildSlot's JSON form. makeSlots builds a vector from a
 * short layout string and describe prints it back. Each table case is therefore a layout, an
 * operation whose result is turned into text, and the description expected afterwards. Busy and
 * Free are the description tails of a slot made by makeSlots from a job/item pair and of a slot
 * made from a number alone.
 */
#include "utils/Build/BuildSlot.h"
#include "RecordJson.h"

#include <Poco/Exception.h>
#include <Poco/StringTokenizer.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Quarn::Utils::Build;
using namespace Quarn::TestSupport::RecordJson;

namespace
{
// A vector written as blank-separated entries: "null", "free" or "<job>/<item>";
// each slot is numbered by its position.
BuildSlotVector makeSlots(const std::string& layout)
{
    BuildSlotVector slots;
    Poco::StringTokenizer entries(layout, " ", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& entry : entries)
    {
        // The number is the position, so a null entry still uses up a number, and the slot after
        // it is numbered 1 higher.
        Poco::UInt32 number = static_cast<Poco::UInt32>(slots.size());
        if (entry == "null")
            slots.push_back(nullptr);
        else if (entry == "free")
            slots.push_back(std::make_shared<BuildSlot>(number));
        else
        {
            // If an entry had no slash, npos + 1 would wrap to 0 and the item would be the whole
            // entry. Every layout here has a slash.
            std::string::size_type slash = entry.find('/');
            // Busy slots get build type 2, input "old.cpp" and agent "old-agent", which matches
            // the Busy tail.
            slots.push_back(std::make_shared<BuildSlot>(number, entry.substr(0, slash),
                                                        entry.substr(slash + 1), 2, "old.cpp", "old-agent"));
        }
    }
    return slots;
}

// Every entry as "null" or "<number>:<job>/<item>:<type>:<input>:<agent>".
std::string describe(const BuildSlotVector& slots)
{
    std::string text;
    for (const BuildSlotPtr& slot : slots)
    {
        if (!text.empty())
            text += ' ';
        // A null entry prints as "null" with no number, so the numbers shown are slot numbers, not
        // indices.
        if (!slot)
            text += "null";
        else
            text += std::to_string(slot->getSlotNumber()) + ":" + slot->getBuildJobUuid() + "/" +
                    slot->getBuildJobItemUuid() + ":" + std::to_string(slot->getBuildType()) + ":" +
                    slot->getInputFileName() + ":" + slot->getRequestedByAgentKey();
    }
    return text;
}

// name labels a failure. What operation returns is compared with result, and describe of the
// vector afterwards is compared with after.
struct SlotCase
{
    const char* name;
    const char* layout;
    std::function<std::string(BuildSlotVector&)> operation;
    std::string result;
    std::string after;
};

std::string assign(BuildSlotVector& slots, const std::string& job, const std::string& item)
{
    // assignBuildSlot returns an index, or -1, which is turned into text. Every request here asks
    // for build type 1, "new.cpp" and "agent-b", so a slot it filled is easy to spot.
    return std::to_string(assignBuildSlot(slots, job, item, 1, "new.cpp", "agent-b"));
}

std::string yes(bool value)
{
    return value ? "true" : "false";
}

// Free means an empty job and item, type 0, and empty input and agent: the state of a slot built
// from a number alone.
const std::string Busy = ":2:old.cpp:old-agent";
const std::string Free = "/:0::";
} // namespace

TEST(BuildSlotVector, FunctionsFollowTheirEdgeCases)
{
    // What the assign cases expect. It returns -1 on an empty vector or when every slot is busy. A
    // pair that already holds a slot gets that slot back, even while an earlier slot is free.
    // Otherwise the first free or null entry is used, and a null entry gets a new slot numbered by
    // its index. An empty pair only reports the first free index. releaseBuildSlotAt refuses
    // indices at or past the size, including Poco::UInt32(-1), and refuses null entries. It still
    // reports true for a slot that was already free.
    const std::vector<SlotCase> cases = {
        {"assign on an empty vector", "", [](BuildSlotVector& s) { return assign(s, "j", "i"); }, "-1", ""},
        {"assign with every slot busy", "a/1 b/2", [](BuildSlotVector& s) { return assign(s, "j", "i"); },
         "-1", "0:a/1" + Busy + " 1:b/2" + Busy},
        {"assign a pair that holds slot 2 while slot 0 is free", "free a/1 j/i",
         [](BuildSlotVector& s) { return assign(s, "j", "i"); }, "2",
         "0:" + Free + " 1:a/1" + Busy + " 2:j/i" + Busy},
        {"assign fills a null entry with a new slot numbered by its index", "a/1 null free",
         [](BuildSlotVector& s) { return assign(s, "j", "i"); }, "1",
         "0:a/1" + Busy + " 1:j/i:1:new.cpp:agent-b 2:" + Free},
        {"assign fills the first free slot", "a/1 free free",
         [](BuildSlotVector& s) { return assign(s, "j", "i"); }, "1",
         "0:a/1" + Busy + " 1:j/i:1:new.cpp:agent-b 2:" + Free},
        {"assign of an empty pair finds the first free slot and changes nothing", "a/1 free",
         [](BuildSlotVector& s) { return assign(s, "", ""); }, "1", "0:a/1" + Busy + " 1:" + Free},
        {"release a pair that holds no slot", "a/1 free",
         [](BuildSlotVector& s) { return std::to_string(releaseBuildSlot(s, "a", "2")); }, "-1",
         "0:a/1" + Busy + " 1:" + Free},
        {"release a held pair", "null a/1 b/2",
         [](BuildSlotVector& s) { return std::to_string(releaseBuildSlot(s, "b", "2")); }, "2",
         "null 1:a/1" + Busy + " 2:" + Free},
        {"release at -1", "a/1",
         [](BuildSlotVector& s) { return yes(releaseBuildSlotAt(s, Poco::UInt32(-1))); }, "false",
         "0:a/1" + Busy},
        {"release at the vector's size", "a/1",
         [](BuildSlotVector& s) { return yes(releaseBuildSlotAt(s, 1)); }, "false", "0:a/1" + Busy},
        {"release at a null entry", "a/1 null",
         [](BuildSlotVector& s) { return yes(releaseBuildSlotAt(s, 1)); }, "false", "0:a/1" + Busy + " null"},
        {"release at a busy slot", "a/1 b/2",
         [](BuildSlotVector& s) { return yes(releaseBuildSlotAt(s, 1)); }, "true",
         "0:a/1" + Busy + " 1:" + Free},
        {"release at a free slot counts as freed", "free",
         [](BuildSlotVector& s) { return yes(releaseBuildSlotAt(s, 0)); }, "true", "0:" + Free},
        {"find the first free entry, null or empty", "a/1 null free",
         [](BuildSlotVector& s) { return std::to_string(findFreeBuildSlotIndex(s)); }, "1",
         "0:a/1" + Busy + " null 2:" + Free},
        {"find a pair skips but counts null entries", "null a/1",
         [](BuildSlotVector& s) { return std::to_string(findBuildSlotIndex(s, "a", "1")); }, "1",
         "null 1:a/1" + Busy},
        {"insert a slot numbered beyond the vector appends it, keeping its number", "a/1 b/2",
         [](BuildSlotVector& s)
         {
             // Placement follows the slot's own number. Number 5 is beyond a size of 2, so the
             // slot is appended at index 2 and keeps 5. Number 0 replaces entry 0.
             insertBuildSlot(s, std::make_shared<BuildSlot>(5));
             return "";
         },
         "", "0:a/1" + Busy + " 1:b/2" + Busy + " 5:" + Free},
        {"insert a slot numbered 0 replaces slot 0", "a/1 b/2",
         [](BuildSlotVector& s)
         {
             insertBuildSlot(s, std::make_shared<BuildSlot>(0));
             return "";
         },
         "", "0:" + Free + " 1:b/2" + Busy},
        {"insert a null slot does nothing", "a/1",
         [](BuildSlotVector& s)
         {
             insertBuildSlot(s, nullptr);
             return "";
         },
         "", "0:a/1" + Busy},
        {"create places its slot as insert does", "a/1 null",
         [](BuildSlotVector& s)
         {
             createBuildSlot(s, 1, "j", "i", 3, "x.c", "k");
             // Number 9 lands as the third entry, although the vector held only two.
             createBuildSlot(s, 9, "", "", 0, "", "");
             return "";
         },
         "", "0:a/1" + Busy + " 1:j/i:3:x.c:k 9:" + Free},
        {"set at an index renumbers the slot by its index", "a/1 free",
         [](BuildSlotVector& s)
         {
             // The number is first changed to 7, to show that setBuildSlotAt sets it back to the
             // index, 1.
             s[1]->setSlotNumber(7);
             setBuildSlotAt(s, 1, "j", "i", 4, "y.cpp", "k");
             return "";
         },
         "", "0:a/1" + Busy + " 1:j/i:4:y.cpp:k"},
        {"set at an index outside the vector or at a null entry does nothing", "a/1 null",
         [](BuildSlotVector& s)
         {
             // Index 1 is null, index 2 is past the end, and Poco::UInt32(-1) is huge. All three
             // calls are ignored.
             setBuildSlotAt(s, 1, "j", "i", 4, "y.cpp", "k");
             setBuildSlotAt(s, 2, "j", "i", 4, "y.cpp", "k");
             setBuildSlotAt(s, Poco::UInt32(-1), "j", "i", 4, "y.cpp", "k");
             return "";
         },
         "", "0:a/1" + Busy + " null"},
        {"delete empties the vector", "a/1 null free",
         [](BuildSlotVector& s)
         {
             // The vector ends up empty, not just filled with nulls.
             deleteBuildSlots(s);
             return "";
         },
         "", ""},
    };
    for (const SlotCase& c : cases)
    {
        // Each case starts from a fresh vector, so the cases cannot affect one another.
        BuildSlotVector slots = makeSlots(c.layout);
        EXPECT_EQ(c.operation(slots), c.result) << c.name;
        EXPECT_EQ(describe(slots), c.after) << c.name;
    }
}

TEST(BuildSlotVector, CopyLeavesOutNullEntriesAndMakesDistinctSlots)
{
    BuildSlotVector source = makeSlots("a/1 null free");
    BuildSlotVector target = makeSlots("x/1 x/2 x/3 x/4");
    // A second owner is held so the test can see whether the vector let go of the old slot.
    BuildSlotPtr replaced = target[0];
    // The target's four entries become two. The null entry is dropped, while slot numbers 0 and 2
    // are kept.
    copyBuildSlots(source, target);
    EXPECT_EQ(describe(target), "0:a/1" + Busy + " 2:" + Free);
    EXPECT_NE(target[0], source[0]);
    // The old target slot was released by the vector; a holder keeps it alive.
    EXPECT_EQ(replaced.use_count(), 1);

    // The target holds its own copies, so a change to the source does not reach it.
    source[0]->setBuildJobUuid("changed");
    EXPECT_EQ(target[0]->getBuildJobUuid(), "a");

    // Copying a vector onto itself leaves its contents as they were.
    copyBuildSlots(target, target);
    EXPECT_EQ(describe(target), "0:a/1" + Busy + " 2:" + Free);
}

TEST(BuildSlot, RoundTripThroughText)
{
    BuildSlot written(3, "job-uuid", "item-uuid", -7, "src/main.cpp", "agent-key");
    Poco::JSON::Object::Ptr object = throughText(written);
    // Six keys, one for each field. The negative build type -7 survives the trip.
    EXPECT_EQ(object->size(), 6u);
    BuildSlot read(object);
    EXPECT_EQ(toText(read), toText(written));
    EXPECT_EQ(read.getBuildType(), -7);
    EXPECT_EQ(read.getSlotNumber(), 3u);

    // Checks the copy assignment operator.
    BuildSlot assigned(0);
    assigned = read;
    EXPECT_EQ(toText(assigned), toText(written));
}

TEST(BuildSlot, MissingLastKeyFailsAfterTheOtherFiveWereReplaced)
{
    Poco::JSON::Object::Ptr object = throughText(BuildSlot(3, "job", "item", 2, "in.cpp", "key"));
    // The last field read is removed, so the other five are stored before the throw.
    object->remove("requested_by_agent_key");
    BuildSlot target(9, "old-job", "old-item", 1, "old.cpp", "old-key");
    try
    {
        target.fromJSON(object);
        FAIL() << "no exception";
    }
    catch (const Poco::InvalidAccessException& e)
    {
        // Poco's text for an empty value that cannot be converted.
        EXPECT_EQ(e.message(), "Can not convert empty value.");
    }
    BuildSlotVector one{std::make_shared<BuildSlot>(target)};
    // The first five fields now hold the JSON values (3, job, item, 2, in.cpp), while the agent
    // key is still "old-key".
    EXPECT_EQ(describe(one), "3:job/item:2:in.cpp:old-key");
    EXPECT_THROW(target.fromJSON(nullptr), Poco::NullPointerException);
}

TEST(BuildSlotVector, TravelsAsAnArrayOfSlotObjects)
{
    BuildSlotVector slots = makeSlots("a/1 null free");
    Poco::JSON::Object holder;
    holder.set("build_slots", buildSlotsToJSON(slots));
    Poco::JSON::Object::Ptr parsed = parse(stringify(holder));
    // Null entries are not written, so the array holds two objects.
    EXPECT_EQ(parsed->getArray("build_slots")->size(), 2u);

    BuildSlotVector read;
    buildSlotsFromJSON(parsed->getArray("build_slots"), read);
    // The null is not restored: slot 2 keeps its number and sits right after slot 0.
    EXPECT_EQ(describe(read), "0:a/1" + Busy + " 2:" + Free);

    buildSlotsFromJSON(parse("{\"s\":[]}")->getArray("s"), read);
    // An empty array leaves the target as it was: it is not cleared, and the size stays 2.
    EXPECT_EQ(read.size(), 2u);
}

TEST(BuildSlotVector, ReadingStopsAtTheFirstElementThatIsNotASlotObject)
{
    const std::string slot0 = toText(BuildSlot(0, "a", "1", 2, "old.cpp", "old-agent"));
    struct Row
    {
        std::string array;
        std::function<void(BuildSlotVector&, const Poco::JSON::Array::Ptr&)> expectFailure;
    };
    const std::vector<Row> rows = {
        {"[" + slot0 + ",null]",
         [](BuildSlotVector& s, const Poco::JSON::Array::Ptr& a)
         {
             try
             {
                 buildSlotsFromJSON(a, s);
                 FAIL() << "no exception";
             }
             catch (const Poco::InvalidAccessException& e)
             {
                 EXPECT_EQ(e.message(), "Can not extract empty value.");
             }
         }},
        {"[" + slot0 + ",5]", [](BuildSlotVector& s, const Poco::JSON::Array::Ptr& a)
         { EXPECT_THROW(buildSlotsFromJSON(a, s), Poco::BadCastException); }},
    };
    for (const Row& row : rows)
    {
        BuildSlotVector slots;
        row.expectFailure(slots, parse("{\"s\":" + row.array + "}")->getArray("s"));
        EXPECT_EQ(describe(slots), "0:a/1" + Busy) << row.array;
    }
    BuildSlotVector slots;
    // A null array pointer throws NullPointerException.
    EXPECT_THROW(buildSlotsFromJSON(nullptr, slots), Poco::NullPointerException);
}
