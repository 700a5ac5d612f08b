/*
 * Tests Agent and the AgentMap helper functions. reportingAgent builds an agent filled in the way
 * a status message leaves it; the tests serialize it, rebuild it from JSON text, copy it and read
 * it back in part. The PartialReads table records, for each damaged input, which parts fromJSON
 * had already changed when it stopped, starting from a target whose values all differ. The map
 * tests cover replacement on re-registration, lookup by peer address and deep copies. The last
 * test races a status writer against a serializer, a slot counter and a copier on one shared
 * agent.
 */
#include "utils/Build/Agent.h"
#include "RecordJson.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace Quarn::Utils;
using namespace Quarn::Utils::Build;
using namespace Quarn::TestSupport::RecordJson;

namespace
{
// The three uuids differ in their first two characters, so identifier() gives each its own
// hostname, such as "host-11".
const std::string UuidA = "11111111-0000-4000-8000-000000000001";
const std::string UuidB = "22222222-0000-4000-8000-000000000002";
const std::string UuidC = "33333333-0000-4000-8000-000000000003";

// The listen address and port are fixed; the peer address and port can be set for the peer lookup
// tests.
AgentIdentifier identifier(const std::string& uuid, const std::string& peerAddress = "10.0.0.9",
                           Poco::UInt32 peerPort = 50000)
{
    return AgentIdentifier("host-" + uuid.substr(0, 2), "10.0.0.1", 5556, peerAddress, peerPort, uuid);
}

BuildEnvironmentPtr environment()
{
    return std::make_shared<BuildEnvironment>(
        "VisualStudio.17.Release", "17.0",
        std::map<std::string, std::string>{{"installationPath", "/opt/vs"}});
}

// An agent as a status message leaves it: two of four slots busy, statistics
// and a waiting cache operation.
std::shared_ptr<Agent> reportingAgent(const std::string& uuid = UuidA)
{
    // Four slots, of which the two assignments take slots 0 and 1, leaving two free.
    auto agent = std::make_shared<Agent>(identifier(uuid),
                                         BuildEnvironmentMap{{"VisualStudio.17.Release", environment()}}, 4);
    agent->assignBuildSlot("job-1", "item-1", 1, "a.cpp", "agent-key-a");
    agent->assignBuildSlot("job-2", "item-2", 3, "b.cpp", "agent-key-b");
    agent->setBuildQueueLength(12);
    agent->setSchedulingQueueLength(3);
    BuildQueueStats stats;
    stats.setUnscheduled(5);
    // The second value of setAll reads back as the pending count, 4, after a round trip.
    stats.getCompilingStats().setAll(9, 4, 2, 2, 1);
    agent->setBuildQueueStats(stats);
    // A pending operation whose agent uuid matches the agent, for the copy and clear checks.
    agent->setNotifyAgentCacheOperation(CacheOperation(CacheOperationPurgeForAgent, uuid));
    return agent;
}

} // namespace

// A new agent is online with slots numbered 0 to n-1. assignBuildSlot returns the first free slot,
// or -1 when all are busy. An item already held, "item-2", gets its own slot 2 back even with no
// slot free.
TEST(Agent, RegistrationGivesNumberedFreeSlotsThatFillUp)
{
    Agent agent(identifier(UuidA), BuildEnvironmentMap{}, 4);
    EXPECT_TRUE(agent.isOnline());
    EXPECT_EQ(agent.getNumBuildSlots(), 4u);
    EXPECT_EQ(agent.getNumFreeBuildSlots(), 4u);
    EXPECT_EQ(agent.getNumBusyBuildSlots(), 0u);
    BuildSlotVector slots = agent.getBuildSlots();
    for (Poco::UInt32 i = 0; i < 4; ++i)
        EXPECT_EQ(slots[i]->getSlotNumber(), i);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(agent.assignBuildSlot("job", "item-" + std::to_string(i), 3, "x.cpp", "k"), i);
    EXPECT_EQ(agent.assignBuildSlot("job", "item-9", 3, "x.cpp", "k"), -1);
    EXPECT_EQ(agent.assignBuildSlot("job", "item-2", 3, "x.cpp", "k"), 2);
    EXPECT_EQ(agent.getNumFreeBuildSlots(), 0u);
    EXPECT_EQ(agent.getNumBusyBuildSlots(), 4u);

    EXPECT_EQ(Agent(identifier(UuidA), BuildEnvironmentMap{}, 0).getNumBuildSlots(), 0u);
    // The constructor that takes two numbers sets the build and scheduling queue lengths.
    Agent lengths(identifier(UuidA), 7, 8);
    EXPECT_EQ(lengths.getBuildQueueLength(), 7u);
    EXPECT_EQ(lengths.getSchedulingQueueLength(), 8u);
}

TEST(Agent, GettersHandOutCopies)
{
    std::shared_ptr<Agent> agent = reportingAgent();
    BuildSlotVector slots = agent->getBuildSlots();
    // Clearing the job in a returned slot leaves the agent's slot busy, so getBuildSlots hands out
    // new slot objects, not shared pointers to its own.
    slots[0]->set(0, "", "", 0, "", "");
    slots.clear();
    EXPECT_EQ(agent->getNumBusyBuildSlots(), 2u);

    agent->getBuildQueueStats().setUnscheduled(99);
    EXPECT_EQ(agent->getBuildQueueStats().getUnscheduled(), 5u);

    agent->getNotifyAgentCacheOperation().setCacheOperationId(CacheOperationNone);
    EXPECT_EQ(agent->getNotifyAgentCacheOperation().getCacheOperationId(), CacheOperationPurgeForAgent);
    // Clearing resets the operation id to none but keeps the agent uuid.
    agent->clearNotifyAgentCacheOperation();
    EXPECT_EQ(agent->getNotifyAgentCacheOperation().getCacheOperationId(), CacheOperationNone);
    EXPECT_EQ(agent->getNotifyAgentCacheOperation().getAgentUuid(), UuidA);

    // setBuildSlots takes a copy too: the caller's vector stays its own.
    BuildSlotVector given{std::make_shared<BuildSlot>(0, "job-x", "item-x", 3, "x.cpp", "k")};
    agent->setBuildSlots(given);
    given[0]->setBuildJobUuid("");
    // Clearing the job uuid in the caller's slot leaves the agent's copy busy.
    EXPECT_EQ(agent->getNumBusyBuildSlots(), 1u);
    EXPECT_EQ(agent->getNumBuildSlots(), 1u);
}

TEST(Agent, JsonFormCarriesSixKeysOnly)
{
    std::shared_ptr<Agent> agent = reportingAgent();
    agent->setOnline(false);
    Poco::JSON::Object::Ptr object = throughText(*agent);
    std::vector<std::string> keys;
    object->getNames(keys);
    // The list also shows that the online flag, last-seen time and environments are not written.
    EXPECT_EQ(keys, (std::vector<std::string>{"agent_identifier", "build_queue_length", "build_queue_stats",
                                              "build_slots", "notify_agent_cache_operation",
                                              "scheduling_queue_length"}));
    // Free slots are written too, so the array always has one element per slot.
    EXPECT_EQ(object->getArray("build_slots")->size(), 4u);
}

// Rebuilt from text the way the monitor receives it. Environments are empty because they are not
// in the JSON, and online is true whatever the sender had. The key comes out equal to the uuid.
TEST(Agent, RebuiltFromJsonTextAsTheMonitorDoes)
{
    std::shared_ptr<Agent> sent = reportingAgent();
    Agent rebuilt(parse(toText(*sent)));
    EXPECT_EQ(toText(rebuilt), toText(*sent));
    EXPECT_EQ(rebuilt.getAgentIdentifier().getKey(), UuidA);
    EXPECT_EQ(rebuilt.getAgentIdentifier().getPeerIpAddress(), "10.0.0.9");
    EXPECT_EQ(rebuilt.getNumBusyBuildSlots(), 2u);
    EXPECT_EQ(rebuilt.getNumFreeBuildSlots(), 2u);
    EXPECT_EQ(rebuilt.getBuildSlots()[1]->getInputFileName(), "b.cpp");
    EXPECT_EQ(rebuilt.getBuildQueueLength(), 12u);
    EXPECT_EQ(rebuilt.getSchedulingQueueLength(), 3u);
    EXPECT_EQ(rebuilt.getBuildQueueStats().getCompilingStats().getPending(), 4u);
    EXPECT_EQ(rebuilt.getNotifyAgentCacheOperation().getCacheOperationId(), CacheOperationPurgeForAgent);
    EXPECT_EQ(rebuilt.getNotifyAgentCacheOperation().getAgentUuid(), UuidA);
    EXPECT_TRUE(rebuilt.isOnline());
    EXPECT_TRUE(rebuilt.getBuildEnvironments().empty());
}

TEST(Agent, PartialReads)
{
    const std::string incoming = toText(*reportingAgent(UuidB));
    // The rows show fromJSON's order: the identifier, then the build and scheduling queue lengths,
    // then the slots, then the statistics and the cache operation, both optional. A failure leaves
    // whatever was read before it in place.
    struct Row
    {
        const char* name;
        std::function<void(Agent&)> read; // expects the outcome of reading
        std::string identifierUuid;
        Poco::UInt32 buildQueueLength;
        Poco::UInt32 schedulingQueueLength;
        Poco::UInt32 numBuildSlots;
        Poco::UInt32 unscheduled;
        Poco::Int32 cacheOperationId;
    };
    auto reads = [](Poco::JSON::Object::Ptr object)
    { return [object](Agent& agent) { agent.fromJSON(object); }; };
    // ADD_FAILURE records the missing exception without leaving the lambda, and the row's field
    // checks still run afterwards.
    auto throws = [](Poco::JSON::Object::Ptr object, std::function<void(const Poco::Exception&)> check)
    {
        return [object, check](Agent& agent)
        {
            try
            {
                agent.fromJSON(object);
                ADD_FAILURE() << "no exception";
            }
            catch (const Poco::Exception& e)
            {
                check(e);
            }
        };
    };
    auto invalidAccess = [](const char* text)
    {
        return [text](const Poco::Exception& e)
        {
            EXPECT_NE(dynamic_cast<const Poco::InvalidAccessException*>(&e), nullptr) << e.displayText();
            EXPECT_EQ(e.message(), text);
        };
    };
    auto nullPointer = [](const Poco::Exception& e)
    { EXPECT_NE(dynamic_cast<const Poco::NullPointerException*>(&e), nullptr) << e.displayText(); };
    // Each call parses the incoming text anew, so no row sees another row's changes.
    auto without = [&](const char* key)
    {
        Poco::JSON::Object::Ptr object = parse(incoming);
        object->remove(key);
        return object;
    };
    auto withoutInIdentifier = [&](const char* key)
    {
        Poco::JSON::Object::Ptr object = parse(incoming);
        object->getObject("agent_identifier")->remove(key);
        return object;
    };
    auto withSlots = [&](const std::string& array)
    {
        Poco::JSON::Object::Ptr object = parse(incoming);
        // The array text is wrapped in an object, because parse returns an object and not a bare
        // array.
        object->set("build_slots", parse("{\"s\":" + array + "}")->getArray("s"));
        return object;
    };
    const std::string oneSlot = "[" + toText(BuildSlot(0, "j", "i", 1, "f.cpp", "k")) + "]";
    // The second element is the number 7, not an object, so reading stops after the first slot has
    // been taken.
    const std::string slotThenNumber = "[" + toText(BuildSlot(0, "j", "i", 1, "f.cpp", "k")) + ",7]";

    // The target starts as agent A: queue lengths 12 and 3, four slots, 5 unscheduled, operation 2.
    const std::vector<Row> rows = {
        {"everything", reads(parse(incoming)), UuidB, 12, 3, 4, 5, 2},
        {"no identifier keeps it", reads(without("agent_identifier")), UuidA, 12, 3, 4, 5, 2},
        {"an identifier without its uuid fails and the held one stays",
         throws(withoutInIdentifier("uuid"), invalidAccess("Can not convert empty value.")), UuidA, 99, 98, 4,
         97, 0},
        {"no statistics keep them", reads(without("build_queue_stats")), UuidB, 12, 3, 4, 97, 2},
        {"no cache operation keeps it", reads(without("notify_agent_cache_operation")), UuidB, 12, 3, 4, 5,
         0},
        {"no build queue length fails before the slots",
         throws(without("build_queue_length"), invalidAccess("Can not convert empty value.")), UuidB, 99, 98,
         4, 97, 0},
        {"no scheduling queue length fails after the build queue length",
         throws(without("scheduling_queue_length"), invalidAccess("Can not convert empty value.")), UuidB, 12,
         98, 4, 97, 0},
        {"no slots fail and leave none", throws(without("build_slots"), nullPointer), UuidB, 12, 3, 0, 97, 0},
        {"an empty slot array leaves none", reads(withSlots("[]")), UuidB, 12, 3, 0, 5, 2},
        {"a slot element that is not an object keeps the slots before it",
         throws(withSlots(slotThenNumber), [](const Poco::Exception& e)
                { EXPECT_NE(dynamic_cast<const Poco::BadCastException*>(&e), nullptr) << e.displayText(); }),
         UuidB, 12, 3, 1, 97, 0},
        {"a null slot element fails",
         throws(withSlots("[null]"), invalidAccess("Can not extract empty value.")), UuidB, 12, 3, 0, 97, 0},
        {"one slot", reads(withSlots(oneSlot)), UuidB, 12, 3, 1, 5, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A new target per row, with queue lengths and statistics that differ from the incoming
        // 12, 3 and 5, so it shows whether each one was read.
        Agent target(identifier(UuidA), BuildEnvironmentMap{}, 4);
        target.setBuildQueueLength(99);
        target.setSchedulingQueueLength(98);
        BuildQueueStats stats;
        stats.setUnscheduled(97);
        target.setBuildQueueStats(stats);
        row.read(target);
        EXPECT_EQ(target.getAgentIdentifier().getUuid(), row.identifierUuid);
        EXPECT_EQ(target.getBuildQueueLength(), row.buildQueueLength);
        EXPECT_EQ(target.getSchedulingQueueLength(), row.schedulingQueueLength);
        EXPECT_EQ(target.getNumBuildSlots(), row.numBuildSlots);
        EXPECT_EQ(target.getBuildQueueStats().getUnscheduled(), row.unscheduled);
        EXPECT_EQ(target.getNotifyAgentCacheOperation().getCacheOperationId(), row.cacheOperationId);
    }
    Agent agent(identifier(UuidA));
    // The constructor with only an identifier is enough for the null check.
    EXPECT_THROW(agent.fromJSON(nullptr), Poco::NullPointerException);
}

TEST(Agent, CopiesShareEnvironmentsButNotSlots)
{
    std::shared_ptr<Agent> original = reportingAgent();
    original->setOnline(false);
    // The offline state and last-seen time are not in the JSON, so the checks below show that
    // copying carries them separately.
    original->setLastSeen(Poco::Timestamp(1234567));
    Agent copy(*original);
    EXPECT_EQ(toText(copy), toText(*original));
    EXPECT_FALSE(copy.isOnline());
    EXPECT_EQ(copy.getLastSeen(), Poco::Timestamp(1234567));
    // The maps compare equal, so both hold the same BuildEnvironment pointers rather than copies.
    EXPECT_EQ(copy.getBuildEnvironments(), original->getBuildEnvironments());
    ASSERT_EQ(copy.getBuildEnvironments().size(), 1u);
    EXPECT_EQ(copy.getBuildEnvironments().begin()->second->getVersion(), "17.0");

    // Distinct slots with the same values: freeing one in the copy leaves the original busy.
    copy.setBuildSlots(BuildSlotVector{});
    EXPECT_EQ(original->getNumBusyBuildSlots(), 2u);

    Agent assigned(identifier(UuidC), BuildEnvironmentMap{}, 1);
    assigned = *original;
    EXPECT_EQ(toText(assigned), toText(*original));
    EXPECT_EQ(assigned.getBuildEnvironments(), original->getBuildEnvironments());
    // Self-assignment must leave the agent intact.
    assigned = assigned;
    EXPECT_EQ(toText(assigned), toText(*original));

    // An environment outlives the registration it came with while a copy still holds it.
    std::shared_ptr<BuildEnvironment> held = original->getBuildEnvironments().begin()->second;
    std::weak_ptr<BuildEnvironment> watch = held;
    held.reset();
    original.reset();
    EXPECT_FALSE(watch.expired());
    copy = Agent(identifier(UuidC));
    assigned = Agent(identifier(UuidC));
    EXPECT_TRUE(watch.expired());
}

TEST(AgentMap, AddFindReplaceAndRemoveRelease)
{
    AgentMap map;
    std::shared_ptr<Agent> first = reportingAgent(UuidA);
    addAgentToMap(map, first);
    addAgentToMap(map, reportingAgent(UuidB));
    // A null agent is ignored. findAgentInMap accepts either a uuid or an agent.
    addAgentToMap(map, nullptr);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(findAgentInMap(map, UuidA), first);
    EXPECT_EQ(findAgentInMap(map, *first), first);
    EXPECT_EQ(findAgentInMap(map, UuidC), nullptr);
    EXPECT_EQ(getAgentUuid(*first), UuidA);

    // Re-registration under the same uuid replaces the pointer; the old agent lives on with its holders.
    std::shared_ptr<Agent> second = std::make_shared<Agent>(identifier(UuidA));
    // Adding under a uuid that is already present replaces the entry. The old agent keeps its
    // slots for anyone still holding it.
    addAgentToMap(map, second);
    EXPECT_EQ(findAgentInMap(map, UuidA), second);
    EXPECT_EQ(first->getNumBusyBuildSlots(), 2u);

    // Removing an agent that is not in the map changes nothing.
    removeAgentFromMap(map, Agent(identifier(UuidC)));
    EXPECT_EQ(map.size(), 2u);
    removeAgentFromMap(map, *second);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(findAgentInMap(map, UuidA), nullptr);
    // A use count of 1 shows the map gave up its pointer. Removal does not set the agent offline.
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_TRUE(second->isOnline());

    clearAgentMap(map);
    EXPECT_TRUE(map.empty());
}

TEST(AgentMap, PeerAddressLookupTakesTheFirstUuidAndComparesExactly)
{
    AgentMap map;
    addAgentToMap(map, std::make_shared<Agent>(identifier(UuidC, "10.0.0.5", 6000)));
    addAgentToMap(map, std::make_shared<Agent>(identifier(UuidB, "10.0.0.5", 6000)));
    addAgentToMap(map, std::make_shared<Agent>(identifier(UuidA, "10.0.0.5", 6001)));

    ASSERT_NE(findAgentByPeerAddress(map, "10.0.0.5", 6000), nullptr);
    // B and C share a peer address and port. B is found although C was added first, so the lookup
    // goes in uuid order, not in insertion order.
    EXPECT_EQ(getAgentUuid(*findAgentByPeerAddress(map, "10.0.0.5", 6000)), UuidB);
    EXPECT_EQ(getAgentUuid(*findAgentByPeerAddress(map, "10.0.0.5", 6001)), UuidA);
    EXPECT_EQ(findAgentByPeerAddress(map, "10.0.0.50", 6000), nullptr);
    EXPECT_EQ(findAgentByPeerAddress(map, "10.0.0.5", 6002), nullptr);

    // Only the first match, B, is removed; C, with the same peer, is found next.
    removeAgentByPeerAddress(map, "10.0.0.5", 6000);
    EXPECT_EQ(findAgentInMap(map, UuidB), nullptr);
    EXPECT_EQ(getAgentUuid(*findAgentByPeerAddress(map, "10.0.0.5", 6000)), UuidC);
    // An unknown peer removes nothing.
    removeAgentByPeerAddress(map, "10.0.0.7", 6000);
    EXPECT_EQ(map.size(), 2u);
}

TEST(AgentMap, CopyReplacesTheTargetWithDistinctAgents)
{
    AgentMap source;
    addAgentToMap(source, reportingAgent(UuidA));
    addAgentToMap(source, reportingAgent(UuidB));
    AgentMap target;
    std::shared_ptr<Agent> old = reportingAgent(UuidC);
    addAgentToMap(target, old);

    // The target's earlier agent is dropped, as the use count of 1 shows. Each entry is a new
    // Agent that gives the same JSON text as its source.
    copyAgentMap(source, target);
    EXPECT_EQ(old.use_count(), 1);
    ASSERT_EQ(target.size(), 2u);
    for (const auto& [uuid, agent] : source)
    {
        std::shared_ptr<Agent> copy = findAgentInMap(target, uuid);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, agent);
        EXPECT_EQ(toText(*copy), toText(*agent));
    }
    // Copying a map onto itself keeps its entries.
    copyAgentMap(target, target);
    EXPECT_EQ(target.size(), 2u);
}

TEST(AgentMap, AgentStaysFindableAfterItsUuidChanges)
{
    AgentIdentifier changed = identifier(UuidA);
    changed.setUuid(UuidC);
    AgentMap map;
    // The agent is stored under its current uuid and its key followed setUuid, so lookup by the
    // new uuid works.
    addAgentToMap(map, std::make_shared<Agent>(changed));
    EXPECT_NE(findAgentInMap(map, UuidC), nullptr);
    EXPECT_EQ(findAgentInMap(map, UuidC)->getAgentIdentifier().getKey(), UuidC);
}

// Status handlers replace slots and statistics while connection threads write the
// agents list and count slots. Run under ThreadSanitizer (QUARN_SANITIZE_THREAD).
TEST(AgentConcurrency, StatusUpdatesRaceReadersSafely)
{
    std::shared_ptr<Agent> agent = reportingAgent();
    std::atomic<bool> stop{false};
    const int rounds = 2000;

    // In each round the writer replaces all four slots, busy on odd rounds and free on even ones,
    // then assigns one slot. Only this thread writes.
    std::thread statusHandler(
        [&]
        {
            for (int i = 0; i < rounds; ++i)
            {
                BuildSlotVector slots;
                for (Poco::UInt32 n = 0; n < 4; ++n)
                    slots.push_back(std::make_shared<BuildSlot>(
                        n, i % 2 ? "job" : "", "item-" + std::to_string(n), 3, "f.cpp", "k"));
                agent->setBuildSlots(slots);
                BuildQueueStats stats;
                stats.setUnscheduled(static_cast<Poco::UInt32>(i));
                stats.getCoreStats().setTotal(static_cast<Poco::UInt32>(i));
                agent->setBuildQueueStats(stats);
                agent->setBuildQueueLength(static_cast<Poco::UInt32>(i));
                agent->updateLastSeenTimestamp();
                agent->assignBuildSlot("job-x", "item-x", 1, "x.cpp", "k");
            }
            stop = true;
        });
    auto reader = [&](std::function<void()> read)
    {
        return std::thread(
            [&stop, read]
            {
                while (!stop)
                    read();
            });
    };
    std::thread listWriter = reader(
        [&]
        {
            Poco::JSON::Object object;
            agent->toJSON(object);
            Agent rebuilt(parse(stringify(object)));
            // Every snapshot holds four slots, because every setBuildSlots passes four.
            EXPECT_EQ(rebuilt.getNumBuildSlots(), 4u);
        });
    std::thread slotCounter = reader(
        [&]
        {
            Poco::UInt32 free = agent->getNumFreeBuildSlots();
            Poco::UInt32 busy = agent->getNumBusyBuildSlots();
            // The two counts come from separate calls and may see different slot vectors of four
            // each, so their sum can reach 8 but not more.
            EXPECT_LE(free + busy, 8u);
            EXPECT_EQ(agent->getNumBuildSlots(), 4u);
        });
    std::thread copier = reader(
        [&]
        {
            Agent copy(*agent);
            EXPECT_EQ(copy.getBuildSlots().size(), 4u);
            EXPECT_LE(copy.getBuildQueueStats().getUnscheduled(), static_cast<Poco::UInt32>(rounds));
        });
    statusHandler.join();
    listWriter.join();
    slotCounter.join();
    copier.join();
    // The last round, i = rounds - 1 = 1999, set the unscheduled count last.
    EXPECT_EQ(agent->getBuildQueueStats().getUnscheduled(), static_cast<Poco::UInt32>(rounds - 1));
}
