/*
 * Checks an agent's status message from both ends. Golden is a full status built from shared
 * fragments, with one job listed both for scheduling and for cancelling, and readStatus parses
 * text into a message. The tests cover the round trip, what the constructor copies or shares,
 * optional and required keys, non-finite percentages, replacing a cache-entry map, a
 * register-then-report exchange over Loopback, dropping malformed cache entries, limits that
 * refuse a whole status, the optional hand-over, work-space and rate fields, and how compiler
 * output is cut when written.
 */
#include "utils/Messages/MsgSchedulerAgentStatus.h"

#include "support/LogCapture.h"
#include "support/TextAndWaits.h"
#include "utils/Messages/GoldenFragments.h"
#include "utils/Messages/Loopback.h"
#include "utils/Messages/MessageTestSupport.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"
#include "utils/StringUtils.h"

#include <Poco/JSON/Parser.h>
#include <Poco/NumberFormatter.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
// Two uuids that differ only in the last character; JobUuid is listed in both job arrays of
// Golden.
const std::string JobUuid = "0b7e1d7c-1111-4000-8000-00000000000a";
const std::string OtherJobUuid = "0b7e1d7c-1111-4000-8000-00000000000b";

const std::string Golden = R"({
  "agent_identifier": )" + AgentIdentifierJson +
                           R"(,
  "build_jobs_for_cancelling": [)" +
                           buildJobJson(JobUuid) + R"(],
  "build_jobs_for_scheduling": [)" +
                           buildJobJson(JobUuid) + ", " + buildJobJson(OtherJobUuid) + R"(],
  "build_queue_length": 5,
  "build_queue_stats": )" + BuildQueueStatsJson +
                           R"(,
  "build_slots": )" + BuildSlotsJson +
                           R"(,
  "build_slots_count": 2,
  "cache_operation": )" + PurgeCacheOperationJson +
                           R"(,
  "msg_name": "SchedulerAgentStatus",
  "new_cache_entrys": [)" + CacheEntryJson +
                           R"(],
  "sender_host_name": "agent-host",
  "system_stats": {
    "cpu_percentage": 37.5,
    "number_logical_cores": 16,
    "physical_memory_in_use_bytes": 8589934592,
    "physical_memory_in_use_percentage": 25.25,
    "physical_memory_total_bytes": 34359738368,
    "virtual_memory_in_use_bytes": 12884901888,
    "virtual_memory_in_use_percentage": 18.75,
    "virtual_memory_total_bytes": 68719476736
  }
})";

std::unique_ptr<MsgSchedulerAgentStatus> readStatus(const std::string& text)
{
    return MsgSchedulerAgentStatus::create(parseObject(text));
}
} // namespace

TEST(MsgSchedulerAgentStatusTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgSchedulerAgentStatus>(Golden);
    EXPECT_EQ(AgentUuid, message->getAgentIdentifier().getUuid());
    MachineStats stats = message->getMachineStats();
    EXPECT_DOUBLE_EQ(37.5, stats.cpu_percentage);
    // 68719476736 is 2^36, so the byte counts must survive as values wider than 32 bits.
    EXPECT_EQ(68719476736u, stats.virtual_memory_total_bytes);
    EXPECT_EQ(8589934592u, stats.physical_memory_in_use_bytes);
    EXPECT_EQ(16u, stats.number_logical_cores);
    // The two slots come from BuildSlotsJson, the second reporting slot number 1.
    ASSERT_EQ(2u, message->getNumBuildSlots());
    EXPECT_EQ("main.cpp", message->getBuildSlots()[0]->getInputFileName());
    EXPECT_EQ(1u, message->getBuildSlots()[1]->getSlotNumber());
    EXPECT_EQ(5u, message->getBuildQueueLength());
    EXPECT_EQ(18u, message->getBuildQueueStats().getCoreStats().getTotal());
    EXPECT_EQ(2u, message->getBuildJobsForScheduling().size());
    ASSERT_EQ(1u, message->getBuildJobsForCancelling().size());
    // A job offered for scheduling and for cancelling becomes two objects.
    EXPECT_NE(Build::findBuildJobInMap(message->getBuildJobsForScheduling(), JobUuid),
              message->getBuildJobsForCancelling().begin()->second);
    ASSERT_EQ(1u, message->getNewCacheEntrys().size());
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value, so a size cut to 32 bits
    // would read as 0.
    EXPECT_EQ(4294967296u, message->getNewCacheEntrys().begin()->second->getFileSizeBytes());
    EXPECT_EQ(CacheOperationPurgeForAgent, message->getCacheOperation().getCacheOperationId());
}

TEST(MsgSchedulerAgentStatusTest, ConstructorCopiesSlotsAndSharesJobsAndEntries)
{
    auto read = readStatus(Golden);
    MsgSchedulerAgentStatus sent(read->getAgentIdentifier(), read->getMachineStats(), read->getBuildSlots(),
                                 read->getBuildQueueLength(), read->getBuildQueueStats(),
                                 read->getBuildJobsForScheduling(), read->getBuildJobsForCancelling(),
                                 read->getNewCacheEntrys(), read->getCacheOperation());
    expectWritesGolden(sent, Golden);
    // Slots are copied: the sent message holds different slot objects from the ones it was given.
    EXPECT_NE(read->getBuildSlots()[0], sent.getBuildSlots()[0]);
    // Maps of shared pointers compare their pointers, so equality here means the job objects
    // themselves are shared.
    EXPECT_EQ(read->getBuildJobsForScheduling(), sent.getBuildJobsForScheduling());
    EXPECT_EQ(read->getNewCacheEntrys().begin()->second, sent.getNewCacheEntrys().begin()->second);

    Build::BuildSlotVector three;
    for (Poco::UInt32 i = 0; i < 3; ++i)
        three.push_back(std::make_shared<Build::BuildSlot>(i));
    // The count written is taken from the slots set, 3 here, rather than stored separately.
    sent.setBuildSlots(three);
    EXPECT_EQ(3u, parseObject(sent.toString())->getValue<Poco::UInt32>("build_slots_count"));
}

TEST(MsgSchedulerAgentStatusTest, OptionalAndRequiredParts)
{
    auto withoutStats = readStatus(withoutKey(Golden, "system_stats"));
    // Without system_stats the read succeeds and the figures read as zero, as the core count and
    // cpu percentage show.
    EXPECT_EQ(0u, withoutStats->getMachineStats().number_logical_cores);
    EXPECT_DOUBLE_EQ(0.0, withoutStats->getMachineStats().cpu_percentage);

    Poco::JSON::Object::Ptr object = parseObject(Golden);
    object->set("build_slots_count", 99);
    // The stated count of 99 is ignored; the count comes from the two entries of build_slots.
    EXPECT_EQ(2u, readStatus(MsgJson::stringify(*object))->getNumBuildSlots());

    // Removing one figure from a present system_stats is an error, unlike leaving out the whole
    // object; the 99 set above plays no part in this failure.
    object->getObject("system_stats")->remove("number_logical_cores");
    expectReadFails<MsgSchedulerAgentStatus, Poco::InvalidAccessException>(MsgJson::stringify(*object),
                                                                           EmptyValueText);

    // A failure late in the text leaves what was read before it.
    MsgSchedulerAgentStatus partial;
    // new_cache_entrys is read after the slots, queue length, queue stats and both job lists,
    // which stay set after the throw.
    EXPECT_THROW(partial.fromJSON(parseObject(withoutKey(Golden, "new_cache_entrys"))),
                 Poco::NullPointerException);
    EXPECT_EQ(2u, partial.getNumBuildSlots());
    EXPECT_EQ(5u, partial.getBuildQueueLength());
    EXPECT_EQ(1u, partial.getBuildQueueStats().getUnscheduled());
    EXPECT_EQ(2u, partial.getBuildJobsForScheduling().size());
    EXPECT_EQ(1u, partial.getBuildJobsForCancelling().size());

    // cache_operation and build_queue_stats are optional and fall back to CacheOperationNone and
    // zero counts.
    auto withoutOptional = readStatus(withoutKey(withoutKey(Golden, "cache_operation"), "build_queue_stats"));
    EXPECT_EQ(CacheOperationNone, withoutOptional->getCacheOperation().getCacheOperationId());
    EXPECT_EQ(0u, withoutOptional->getBuildQueueStats().getUnscheduled());
}

// These four keys fail the read when absent; agent_identifier, system_stats, build_queue_stats and
// cache_operation are shown in this file to be optional.
INSTANTIATE_TEST_SUITE_P(MsgSchedulerAgentStatus, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgSchedulerAgentStatus>(
                             "MsgSchedulerAgentStatus", Golden, {"build_queue_length"},
                             {"build_slots", "build_jobs_for_scheduling", "build_jobs_for_cancelling"})));

// A percentage that the agent could not work out (0 of 0 bytes gives NaN) must
// not make the whole status unreadable: JSON has no text for it, so it travels
// as 0 and the other figures arrive unchanged.
TEST(MsgSchedulerAgentStatusTest, NonFinitePercentagesTravelAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row sets the cpu, virtual and physical percentages in that order, and each position
    // gets at least one non-finite value across the rows.
    for (const std::vector<double>& percentages :
         std::vector<std::vector<double>>{{nan, 10.0, 20.0}, {30.0, nan, nan}, {inf, -inf, 5.0}})
    {
        MachineStats stats;
        stats.cpu_percentage = percentages[0];
        stats.virtual_memory_in_use_percentage = percentages[1];
        stats.physical_memory_in_use_percentage = percentages[2];
        stats.physical_memory_total_bytes = 4096;
        stats.number_logical_cores = 8;
        // Apart from the stats the status is default-built, so the read below depends on these
        // fields and the defaults alone.
        MsgSchedulerAgentStatus sent;
        sent.setMachineStats(stats);
        auto read = readStatus(sent.toString());
        const MachineStats received = read->getMachineStats();
        const std::vector<double> receivedPercentages{received.cpu_percentage,
                                                      received.virtual_memory_in_use_percentage,
                                                      received.physical_memory_in_use_percentage};
        for (std::size_t i = 0; i < percentages.size(); ++i)
            EXPECT_EQ(std::isfinite(percentages[i]) ? percentages[i] : 0.0, receivedPercentages[i]) << i;
        // The byte and core figures set alongside are unaffected by the substitution.
        EXPECT_EQ(4096u, received.physical_memory_total_bytes);
        EXPECT_EQ(8u, received.number_logical_cores);
    }
}

TEST(MsgSchedulerAgentStatusTest, CopyNewCacheEntrysReplacesTheTargetsEntries)
{
    auto message = readStatus(Golden);
    CacheEntryMap target;
    // An entry unlike Golden's, placed in the target beforehand.
    auto old =
        std::make_shared<CacheEntry>("1111111111111111111111111111111111111111",
                                     "2222222222222222222222222222222222222222", AgentUuid, "old.cpp", 1, "");
    insertCacheEntry(target, old);
    message->copyNewCacheEntrys(target);
    // The old entry is gone and Golden's is the one left, so the call replaces the target's
    // contents rather than merging into them.
    ASSERT_EQ(1u, target.size());
    EXPECT_EQ("main.cpp", target.begin()->second->getOriginatingFileName());
    // The target gets its own entry object, not the message's shared one.
    EXPECT_NE(message->getNewCacheEntrys().begin()->second, target.begin()->second);
}

// An agent registers on its status connection and reports its status; the
// scheduler reads both.
TEST(MsgSchedulerAgentStatusTest, RegistrationAndStatusOverLoopback)
{
    auto golden = readStatus(Golden);
    // The lambda plays the scheduler on one end while the test body plays the agent on the other;
    // both sides expect registration, response, then status, in that order.
    Loopback loopback(
        [&golden](Quarn::Utils::MsgStreamSocket& scheduler)
        {
            auto registration = receive<MsgSchedulerAgentRegister>(scheduler);
            ASSERT_NE(nullptr, registration);
            EXPECT_EQ(MsgSchedulerAgentRegister::StatusConnection, registration->getConnectionType());
            EXPECT_EQ(2u, registration->getNumberBuildSlots());
            MsgSchedulerAgentRegisterResponse answer;
            // RegisteredDescription is the "OK" that the agent checks for below.
            answer.setStatus(0, MsgSchedulerAgentRegisterResponse::RegisteredDescription);
            EXPECT_TRUE(send(scheduler, answer));

            auto status = receive<MsgSchedulerAgentStatus>(scheduler);
            ASSERT_NE(nullptr, status);
            EXPECT_EQ(AgentUuid, status->getAgentIdentifier().getUuid());
            EXPECT_EQ(2u, status->getBuildJobsForScheduling().size());
            // The received status must write exactly what Golden's parsed message writes.
            expectWritesGolden(*status, golden->toString());
        });

    Quarn::Utils::MsgStreamSocket& agent = loopback.client();
    // Registers with two slots and an empty environment map, then waits for the answer before
    // sending the status.
    ASSERT_TRUE(send(agent, MsgSchedulerAgentRegister(golden->getAgentIdentifier(),
                                                      MsgSchedulerAgentRegister::StatusConnection, 2, {})));
    auto answer = receive<MsgSchedulerAgentRegisterResponse>(agent);
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ("OK", answer->getStatusDescription());
    EXPECT_TRUE(
        send(agent, MsgSchedulerAgentStatus(golden->getAgentIdentifier(), golden->getMachineStats(),
                                            golden->getBuildSlots(), golden->getBuildQueueLength(),
                                            golden->getBuildQueueStats(), golden->getBuildJobsForScheduling(),
                                            golden->getBuildJobsForCancelling(), golden->getNewCacheEntrys(),
                                            golden->getCacheOperation())));
}

// Entries whose hashes are not 40 lower-case hex characters are left out, and the
// scheduler's log says how many and from which agent.
TEST(MsgSchedulerAgentStatusTest, EntriesWithMalformedHashesAreDroppedWithAWarningNamingTheAgent)
{
    // One hash is replaced by a path-like string and the other by the same hex in upper case; both
    // forms must be rejected.
    const std::string badArgsHash =
        replaceAll(CacheEntryJson, "0123456789abcdef0123456789abcdef01234567", "../x");
    const std::string badFileHash = replaceAll(CacheEntryJson, "fedcba9876543210fedcba9876543210fedcba98",
                                               "FEDCBA9876543210FEDCBA9876543210FEDCBA98");
    // Both bad entries are appended after the good one in new_cache_entrys.
    const std::string text =
        replaceAll(Golden, "\"new_cache_entrys\": [" + CacheEntryJson,
                   "\"new_cache_entrys\": [" + CacheEntryJson + ", " + badArgsHash + ", " + badFileHash);
    // Guards against a replacement that matched nothing, which would leave the test reading Golden
    // alone.
    ASSERT_NE(text, Golden);
    Quarn::TestSupport::LogCapture log;
    auto message = readStatus(text);
    // Of the three entries one is kept, and the status itself is still read.
    EXPECT_EQ(1u, message->getNewCacheEntrys().size());
    // The warning counts the two dropped entries and names the sender host and the uuid from the
    // agent identifier.
    EXPECT_TRUE(log.contains("Dropped 2 new cache entries with malformed hashes from the status of Agent "
                             "'agent-host' (" +
                             AgentUuid + ")"));

    // A status with well-formed hashes must produce no such line.
    log.clear();
    readStatus(Golden);
    EXPECT_FALSE(log.contains("Dropped"));
}

TEST(MsgSchedulerAgentStatusTest, AStatusListingMoreThanAnAgentSendsIsRefusedWhole)
{
    // `count` jobs with distinct identities, in the list at `key`.
    auto withJobs = [](const std::string& key, size_t count)
    {
        std::string jobs;
        for (size_t i = 0; i < count; ++i)
        {
            std::string uuid = JobUuid;
            // The last four characters become the zero-padded index, so index 7 turns ...000a into
            // ...0007 and each job has its own uuid.
            uuid.replace(uuid.size() - 4, 4, Poco::NumberFormatter::format0(static_cast<int>(i), 4));
            jobs += (i == 0 ? "" : ", ") + buildJobJson(uuid);
        }
        const std::string from = "\"" + key + "\": [";
        // start is just past the list's opening bracket and end at the bracket that closes it
        // before the next key, so the list's original entries are swapped for the generated ones.
        const size_t start = Golden.find(from) + from.size();
        const size_t end = Golden.find("],\n  \"", start);
        return Golden.substr(0, start) + jobs + Golden.substr(end);
    };
    // Each case records whether the status is accepted and, if not, text that the single log line
    // must contain.
    const struct
    {
        const char* title;
        std::string text;
        bool accepted;
        const char* why;
    } cases[] = {
        {"100 jobs offered", withJobs("build_jobs_for_scheduling", 100), true, ""},
        {"101 jobs offered", withJobs("build_jobs_for_scheduling", 101), false,
         "the list 'build_jobs_for_scheduling' holds 101 entries; at most 100 may travel in one message"},
        {"100 jobs cancelling", withJobs("build_jobs_for_cancelling", 100), true, ""},
        {"500 jobs cancelling", withJobs("build_jobs_for_cancelling", 500), false,
         "the list 'build_jobs_for_cancelling' holds 500 entries"},
        // Longer than a status may be: refused before it is parsed.
        {"10,000 jobs offered", withJobs("build_jobs_for_scheduling", 10000), false,
         "the limit of its kind is 2097152 bytes"},
    };
    // 100 entries in either list is accepted and 101 is not, so the limit is 100 per list.
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.title);
        Quarn::TestSupport::LogCapture log;
        // A refused status yields nullptr rather than a shortened job list.
        auto message = MsgCreator::createAs<MsgSchedulerAgentStatus>(entry.text);
        EXPECT_EQ(message != nullptr, entry.accepted);
        if (!entry.accepted)
        {
            // Exactly one log line appears, and it contains the reason once.
            EXPECT_EQ(log.count(entry.why), 1u);
            EXPECT_EQ(log.lines().size(), 1u);
        }
    }
}

// The hand-overs and the full work space travel only when there is something
// to tell; a reader keeps at most kMaxHandOvers of them, in order.
TEST(MsgSchedulerAgentStatusTest, HandOversAndWorkSpaceTravelOnlyWhenSet)
{
    auto plain = readStatus(Golden);
    EXPECT_TRUE(plain->getHandOvers().empty());
    EXPECT_FALSE(plain->getWorkSpaceFull());
    // With no hand-overs and the flag false, neither key is written at all.
    EXPECT_EQ(plain->toString().find("hand_overs"), std::string::npos);
    EXPECT_EQ(plain->toString().find("work_space_full"), std::string::npos);

    // Four reports over two agents, so one agent may appear more than once and order matters.
    const HandOverReports reports{
        {"agent-a", false}, {"agent-b", true}, {"agent-a", false, true}, {"agent-b", false, false, true}};
    plain->setHandOvers(reports);
    plain->setWorkSpaceFull(true);
    // Only the unreachable one and the failed compile say so: a peer that knows
    // no such key reads the rest as before.
    EXPECT_EQ(Quarn::TestSupport::countOf(plain->toString(), "\"unreachable\""), 1u) << plain->toString();
    EXPECT_EQ(Quarn::TestSupport::countOf(plain->toString(), "\"compile_failed\""), 1u) << plain->toString();
    auto read = readStatus(plain->toString());
    // The read-back list equals the one set, in the same order.
    EXPECT_EQ(read->getHandOvers(), reports);
    EXPECT_TRUE(read->getWorkSpaceFull());

    Poco::JSON::Object::Ptr object = parseObject(plain->toString());
    Poco::JSON::Array::Ptr many = new Poco::JSON::Array;
    // Builds kMaxHandOvers + 5 entries, each with only agent_uuid and succeeded.
    for (size_t index = 0; index < MsgSchedulerAgentStatus::kMaxHandOvers + 5; ++index)
    {
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object;
        entry->set("agent_uuid", "agent-" + std::to_string(index));
        entry->set("succeeded", false);
        many->add(entry);
    }
    object->set("hand_overs", many);
    auto capped = readStatus(MsgJson::stringify(*object));
    // The reader stops at kMaxHandOvers, and agent-0 at the front shows that the first entries are
    // the ones kept.
    ASSERT_EQ(capped->getHandOvers().size(), MsgSchedulerAgentStatus::kMaxHandOvers);
    EXPECT_EQ(capped->getHandOvers().front().agentUuid, "agent-0");
}

// However much the compiles printed, a status stays far below its kind's
// limit: each output it carries is cut to its first bytes and a line, and the
// agent's own records keep theirs whole.
TEST(MsgSchedulerAgentStatusTest, CompilerOutputsTravelCutToTheirFirstBytes)
{
    auto read = readStatus(Golden);
    // Three million bytes, above the 2097152-byte limit a status may have.
    const std::string huge(3000000, 'w');
    read->getNewCacheEntrys().begin()->second->setBuildOutput(huge);
    // Every item of every cancelling job gets the same output, on top of the cache entry's.
    for (auto& [key, job] : read->getBuildJobsForCancelling())
        for (auto& item : job->getBuildJobItems())
            item->setBuildOutput(huge);
    const std::string text = read->toString();
    // The written text stays under 64 KiB even though the outputs total at least 3 MB.
    EXPECT_LT(text.size(), 64u * 1024);
    // Cutting happens only while writing; the sender's entry still holds all 3000000 bytes.
    EXPECT_EQ(read->getNewCacheEntrys().begin()->second->getBuildOutput(), huge);

    auto received = readStatus(text);
    ASSERT_NE(received, nullptr);
    const std::string output = received->getNewCacheEntrys().begin()->second->getBuildOutput();
    EXPECT_EQ(output.substr(0, 256), huge.substr(0, 256));
    // 3000000 - 256 = 2999744: the note counts exactly the bytes after the 256 kept.
    EXPECT_NE(output.find("[Quarn] 2999744 more bytes were left out here"), std::string::npos) << output;
    for (auto& [key, job] : received->getBuildJobsForCancelling())
        for (auto& item : job->getBuildJobItems())
            EXPECT_LT(item->getBuildOutput().size(), 512u);
}

namespace
{
// Parses any JSON value, not only an object, so a case can set hand_over_rates to an array.
Poco::Dynamic::Var parseValue(const std::string& text)
{
    return Poco::JSON::Parser().parse(text);
}
} // namespace

// The hand-over rates travel only when something was measured; an older peer's
// status reads as nothing measured, and a malformed part is dropped, never the status.
TEST(MsgSchedulerAgentStatusTest, HandOverRatesTravelWhenMeasuredAndMalformedPartsAreDropped)
{
    auto plain = readStatus(Golden);
    EXPECT_TRUE(plain->getHandOverRates().empty());
    // Nothing measured means no hand_over_rates key in the text.
    EXPECT_EQ(plain->toString().find("hand_over_rates"), std::string::npos);

    HandOverRates rates;
    rates.compileBytesPerSecond = 1.5e6;
    rates.transferBytesPerSecond = {{"agent-a", 125000.0}, {"agent-b", 9.5e7}};
    plain->setHandOverRates(rates);
    // A compile rate and two per-agent transfer rates read back equal to what was set.
    EXPECT_EQ(readStatus(plain->toString())->getHandOverRates(), rates);

    // Each case gives the text put at hand_over_rates and the compile rate and transfer map that
    // must be read from it.
    const struct
    {
        const char* title;
        const char* value; // of "hand_over_rates"
        double compile;
        std::map<std::string, double> transfers;
    } cases[] = {
        {"not an object", R"([1, 2])", 0.0, {}},
        {"a compile rate that is text", R"({"compile_bytes_per_second":"fast"})", 0.0, {}},
        {"a negative compile rate", R"({"compile_bytes_per_second":-5})", 0.0, {}},
        {"transfers that are no array", R"({"compile_bytes_per_second":7,"transfers":3})", 7.0, {}},
        {"an entry without an agent, one with a text rate, one of 0 and a good one",
         R"({"transfers":[{"bytes_per_second":5},{"agent_uuid":"a","bytes_per_second":"x"},)"
         R"({"agent_uuid":"z","bytes_per_second":0},{"agent_uuid":"b","bytes_per_second":40}]})",
         0.0,
         {{"b", 40.0}}},
    };
    // A bad part is dropped alone: a compile rate of 7 survives beside transfers that are no
    // array, and among transfer entries only b at 40 is kept, since an entry without an agent,
    // with a text rate or with a rate of 0 is left out.
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.title);
        Poco::JSON::Object::Ptr object = parseObject(Golden);
        object->set("hand_over_rates", parseValue(test.value));
        auto read = readStatus(MsgJson::stringify(*object));
        // The status itself is read in each case.
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->getHandOverRates().compileBytesPerSecond, test.compile);
        EXPECT_EQ(read->getHandOverRates().transferBytesPerSecond, test.transfers);
    }
}
