/*
 * Checks JobItemState, which moves an item's build and scheduling status and its job's assigned
 * agent in answer to named events, and accepts a move only from the states its table allows.
 * OneItemJob makes a job with one item in a given state. changeFor turns an event into the
 * JobItemChange that apply takes, adding the agent that Assign, BuildHere and HandBackHere need.
 * The tests cover the table row by row, the hooks' progress and record changes, how a job enters
 * the list, message copies, results and answers, isBuildStatusChangeAllowed, and a many-thread run
 * logged through a move observer.
 */
#include "utils/Build/JobItemState.h"

#include "support/ItemStates.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace Quarn::Utils::Build;
using Quarn::Utils::AgentIdentifier;

namespace
{
using E = JobItemEvent;

// The same name gives the same arguments, so a test can build the expected agent again and compare
// keys.
AgentIdentifier agentNamed(const std::string& name)
{
    return AgentIdentifier(name, "127.0.0.1", 1, "00000000-0000-0000-0000-0000000000" + name);
}

// A job of one item in the given state.
struct OneItemJob
{
    // The item is not added to the job's items; tests that need it there add it themselves.
    std::shared_ptr<BuildJob> job = std::make_shared<BuildJob>();
    std::shared_ptr<BuildJobItemBase> item = std::make_shared<BuildJobItemBase>("a.cpp", "/proj", "/w");

    // An empty agent leaves the job unassigned, and the tests expect an unassigned job's key to be
    // empty.
    OneItemJob(BuildStatus status, SchedulingStatus scheduling, const std::string& agent = "")
    {
        Quarn::TestSupport::setBuildStatus(*item, status);
        item->setSchedulingStatus(scheduling);
        if (!agent.empty())
            job->setAssignedAgent(agentNamed(agent));
    }
};

// Assign carries agent 42 with ScheduledToRemoteAgent, and BuildHere and HandBackHere carry agent
// 10. That is why accepted table rows end on 42 after an assignment and on 10 after a build or
// hand-back here.
JobItemChange changeFor(E event)
{
    switch (event)
    {
    case E::Assign:
        return JobItemChange::assign(agentNamed("42"), ScheduledToRemoteAgent);
    case E::BuildHere:
    case E::HandBackHere:
        return JobItemChange::toAgent(event, agentNamed("10"));
    default:
        return JobItemChange::of(event);
    }
}
} // namespace

// Every event from the states it moves and from the late ones it must leave
// alone: one row per case, with the state the item and its job are left in.
TEST(JobItemState, TheTableOfMoves)
{
    // Every refused row expects the item's status, scheduling and the job's agent to be left
    // exactly as they were.
    struct Case
    {
        E event;
        BuildStatus from;
        SchedulingStatus scheduling;
        const char* agent; // the job's assigned agent before
        bool applied;
        BuildStatus to;
        SchedulingStatus schedulingTo;
        const char* agentTo;
    };
    // Cancel moves a running item ScheduledToLocalAgent straight to Cancelled, but one
    // ScheduledToRemoteAgent only to Cancelling. CancelReported later makes it Cancelled and
    // Unscheduled while keeping agent 42. HandBack and ReturnToScheduler instead unschedule the
    // item and clear the agent.
    const Case cases[] = {
        // The exchange with the scheduler.
        {E::Offer, Pending, Unscheduled, "", true, Pending, NotifiedSchedulerWaiting, ""},
        {E::Offer, Pending, Unscheduled, "42", false, Pending, Unscheduled, "42"},
        {E::Offer, Running, Unscheduled, "", false, Running, Unscheduled, ""},
        {E::Offer, Pending, ScheduledToLocalAgent, "", false, Pending, ScheduledToLocalAgent, ""},
        {E::Withdraw, Pending, NotifiedSchedulerWaiting, "", true, Pending, Unscheduled, ""},
        // A withdrawal after the decision leaves the decision as it is.
        {E::Withdraw, Pending, ScheduledToRemoteAgent, "42", false, Pending, ScheduledToRemoteAgent, "42"},
        {E::Withdraw, Cancelling, NotifiedSchedulerWaiting, "", false, Cancelling, NotifiedSchedulerWaiting,
         ""},
        {E::Assign, Pending, NotifiedSchedulerWaiting, "", true, Pending, ScheduledToRemoteAgent, "42"},
        // A decision after the withdrawal, a cancellation or a build here is not taken.
        {E::Assign, Pending, Unscheduled, "", false, Pending, Unscheduled, ""},
        {E::Assign, Cancelling, NotifiedSchedulerWaiting, "", false, Cancelling, NotifiedSchedulerWaiting,
         ""},
        {E::Assign, Pending, ScheduledToLocalAgent, "10", false, Pending, ScheduledToLocalAgent, "10"},
        {E::BuildHere, Pending, Unscheduled, "", true, Pending, ScheduledToLocalAgent, "10"},
        {E::BuildHere, Pending, NotifiedSchedulerWaiting, "", true, Pending, ScheduledToLocalAgent, "10"},
        {E::BuildHere, Running, Unscheduled, "", true, Running, ScheduledToLocalAgent, "10"},
        {E::BuildHere, Pending, ScheduledToRemoteAgent, "42", false, Pending, ScheduledToRemoteAgent, "42"},
        {E::BuildHere, Cancelled, Unscheduled, "", false, Cancelled, Unscheduled, ""},
        // Tasks.
        {E::Start, Pending, ScheduledToLocalAgent, "10", true, Running, ScheduledToLocalAgent, "10"},
        {E::Start, Pending, Unscheduled, "", false, Pending, Unscheduled, ""},
        {E::Start, Cancelling, ScheduledToRemoteAgent, "42", false, Cancelling, ScheduledToRemoteAgent, "42"},
        {E::Start, Cancelled, ScheduledFromRemoteAgent, "", false, Cancelled, ScheduledFromRemoteAgent, ""},
        {E::Start, Succeeded, ScheduledToLocalAgent, "10", false, Succeeded, ScheduledToLocalAgent, "10"},
        {E::Requeue, Running, ScheduledToLocalAgent, "10", true, Pending, ScheduledToLocalAgent, "10"},
        {E::Requeue, Cancelled, ScheduledToLocalAgent, "10", false, Cancelled, ScheduledToLocalAgent, "10"},
        {E::Succeed, Running, ScheduledToLocalAgent, "10", true, Succeeded, ScheduledToLocalAgent, "10"},
        {E::Succeed, Pending, ScheduledToLocalAgent, "10", false, Pending, ScheduledToLocalAgent, "10"},
        {E::Succeed, Cancelling, ScheduledFromRemoteAgent, "", false, Cancelling, ScheduledFromRemoteAgent,
         ""},
        {E::Fail, Running, ScheduledToRemoteAgent, "42", true, Failed, ScheduledToRemoteAgent, "42"},
        {E::Fail, Pending, ScheduledFromRemoteAgent, "", true, Failed, ScheduledFromRemoteAgent, ""},
        {E::Fail, Succeeded, ScheduledToLocalAgent, "10", false, Succeeded, ScheduledToLocalAgent, "10"},
        // Hand-overs that failed.
        {E::HandBack, Running, ScheduledToRemoteAgent, "42", true, Pending, Unscheduled, ""},
        // Only a running hand-over is taken back.
        {E::HandBack, Pending, ScheduledToRemoteAgent, "42", false, Pending, ScheduledToRemoteAgent, "42"},
        // A take-back after a cancellation leaves the cancellation.
        {E::HandBack, Cancelling, ScheduledToRemoteAgent, "42", false, Cancelling, ScheduledToRemoteAgent,
         "42"},
        {E::HandBack, Succeeded, ScheduledToRemoteAgent, "42", false, Succeeded, ScheduledToRemoteAgent,
         "42"},
        {E::HandBackHere, Running, ScheduledToRemoteAgent, "42", true, Pending, ScheduledToLocalAgent, "10"},
        {E::HandBackHere, Cancelled, ScheduledToRemoteAgent, "42", false, Cancelled, ScheduledToRemoteAgent,
         "42"},
        // Cancellations.
        {E::Cancel, Pending, NotifiedSchedulerWaiting, "", true, Cancelling, NotifiedSchedulerWaiting, ""},
        {E::Cancel, Running, ScheduledToRemoteAgent, "42", true, Cancelling, ScheduledToRemoteAgent, "42"},
        {E::Cancel, Cancelling, ScheduledToRemoteAgent, "42", true, Cancelling, ScheduledToRemoteAgent, "42"},
        {E::Cancel, Running, ScheduledToLocalAgent, "10", true, Cancelled, ScheduledToLocalAgent, "10"},
        {E::Cancel, Cancelling, ScheduledFromRemoteAgent, "", true, Cancelled, ScheduledFromRemoteAgent, ""},
        {E::Cancel, Succeeded, ScheduledToLocalAgent, "10", true, Cancelled, ScheduledToLocalAgent, "10"},
        {E::Cancel, Cancelled, Unscheduled, "", false, Cancelled, Unscheduled, ""},
        {E::SchedulerCancel, Running, ScheduledFromRemoteAgent, "", true, Cancelling,
         ScheduledFromRemoteAgent, ""},
        {E::SchedulerCancel, Succeeded, ScheduledFromRemoteAgent, "", false, Succeeded,
         ScheduledFromRemoteAgent, ""},
        {E::SchedulerCancel, Running, ScheduledToLocalAgent, "10", false, Running, ScheduledToLocalAgent,
         "10"},
        {E::CancelEnded, Cancelling, ScheduledFromRemoteAgent, "", true, Cancelled, ScheduledFromRemoteAgent,
         ""},
        {E::CancelEnded, Running, ScheduledFromRemoteAgent, "", false, Running, ScheduledFromRemoteAgent, ""},
        {E::CancelReported, Cancelling, ScheduledToRemoteAgent, "42", true, Cancelled, Unscheduled, "42"},
        // Registered again after the scheduler's absence.
        {E::ReturnToScheduler, Pending, ScheduledToLocalAgent, "10", true, Pending, Unscheduled, ""},
        {E::ReturnToScheduler, Running, ScheduledToLocalAgent, "10", false, Running, ScheduledToLocalAgent,
         "10"},
        // Delivery.
        {E::DeliveryFailed, Succeeded, ScheduledToLocalAgent, "10", true, Failed, ScheduledToLocalAgent,
         "10"},
        {E::DeliveryFailed, Running, ScheduledToLocalAgent, "10", false, Running, ScheduledToLocalAgent,
         "10"},
        // The compile step's launch: a task's item is running already, the hook's
        // own item starts; a cancellation is never overwritten.
        {E::Launch, Running, ScheduledFromRemoteAgent, "", true, Running, ScheduledFromRemoteAgent, ""},
        {E::Launch, Pending, Unscheduled, "", true, Running, Unscheduled, ""},
        {E::Launch, Pending, NotifiedSchedulerWaiting, "", false, Pending, NotifiedSchedulerWaiting, ""},
        {E::Launch, Cancelling, ScheduledFromRemoteAgent, "", false, Cancelling, ScheduledFromRemoteAgent,
         ""},
        {E::Launch, Cancelled, Unscheduled, "", false, Cancelled, Unscheduled, ""},
        // The hook's interrupted run.
        {E::Interrupt, Running, Unscheduled, "", true, Cancelling, Unscheduled, ""},
        {E::Interrupt, Succeeded, Unscheduled, "", false, Succeeded, Unscheduled, ""},
    };
    // Each row gets a fresh OneItemJob, so no row sees another row's changes.
    for (const Case& c : cases)
    {
        OneItemJob one(c.from, c.scheduling, c.agent);
        const bool applied = JobItemState::apply(*one.item, one.job.get(), changeFor(c.event));
        // The event name, the status text and the scheduling number identify a failing row.
        const std::string name = std::string(JobItemState::eventName(c.event)) + " from " +
                                 getBuildStatusText(c.from) + "/" + std::to_string(c.scheduling);
        EXPECT_EQ(applied, c.applied) << name;
        EXPECT_EQ(one.item->getBuildStatus(), c.to) << name;
        EXPECT_EQ(one.item->getSchedulingStatus(), c.schedulingTo) << name;
        // An empty agentTo stands for an unassigned job, whose key is compared with an empty
        // string.
        const std::string agentTo = c.agentTo;
        EXPECT_EQ(one.job->getAssignedAgent().getKey(), agentTo.empty() ? "" : agentNamed(agentTo).getKey())
            << name;
    }
}

// In these cases a progress report is accepted only from Running to Succeeded or Failed; every
// other pair leaves the status as it was.
TEST(JobItemState, TheHooksReportMovesOnlyAlongTheTable)
{
    struct Case
    {
        BuildStatus from;
        BuildStatus reported;
        bool applied;
    };
    // A pre-processing enters the list Running (or Succeeded): a report of it
    // from Pending is of no item of the list.
    const Case cases[] = {{Running, Succeeded, true},  {Running, Failed, true},
                          {Pending, Running, false},   {Pending, Succeeded, false},
                          {Succeeded, Pending, false}, {Cancelled, Running, false},
                          {Cancelling, Failed, false}, {Failed, Succeeded, false}};
    for (const Case& c : cases)
    {
        OneItemJob one(c.from, ScheduledToLocalAgent);
        EXPECT_EQ(JobItemState::apply(*one.item, one.job.get(), JobItemChange::progress(c.reported)),
                  c.applied)
            << c.from << " -> " << c.reported;
        EXPECT_EQ(one.item->getBuildStatus(), c.applied ? c.reported : c.from);
    }
}

// A record may move among Pending, Running and Failed, or from Failed to Succeeded. It is refused
// on Cancelling, Cancelled or Succeeded, and cannot record Cancelled itself. The output is written
// only when the record is accepted.
TEST(JobItemState, TheHooksRecordNeverOverwritesACancellationOrASuccess)
{
    struct Case
    {
        BuildStatus from;
        BuildStatus recorded;
        bool applied;
    };
    const Case cases[] = {{Pending, Running, true},    {Running, Pending, true},
                          {Running, Failed, true},     {Failed, Pending, true},
                          {Failed, Succeeded, true},   {Failed, Failed, true},
                          {Cancelling, Failed, false}, {Cancelled, Running, false},
                          {Succeeded, Failed, false},  {Running, Cancelled, false}};
    for (const Case& c : cases)
    {
        OneItemJob one(c.from, Unscheduled);
        EXPECT_EQ(JobItemState::apply(*one.item, one.job.get(), JobItemChange::record(c.recorded, 2, "out")),
                  c.applied)
            << c.from << " -> " << c.recorded;
        EXPECT_EQ(one.item->getBuildStatus(), c.applied ? c.recorded : c.from);
        EXPECT_EQ(one.item->getBuildOutput(), c.applied ? "out" : "");
    }
}

// Whatever states the sender wrote, a job enters the list in the module's own.
TEST(JobItemState, AJobEntersTheListInTheStatesItsRoadGivesIt)
{
    // FromHook unschedules both items, clears the agent and makes the compile item Pending; the
    // pre-processing item stays Succeeded if sent so and otherwise becomes Running, even from
    // Failed or Cancelled. FromAgent makes both items Pending and ScheduledFromRemoteAgent and
    // keeps agent 42.
    struct Case
    {
        JobEntry entry;
        BuildStatus preProcessingSent;
        BuildStatus compileSent;
        BuildStatus preProcessing;
        BuildStatus compile;
        SchedulingStatus scheduling;
    } cases[] = {
        {JobEntry::FromHook, Running, Succeeded, Running, Pending, Unscheduled},
        {JobEntry::FromHook, Succeeded, Cancelling, Succeeded, Pending, Unscheduled},
        {JobEntry::FromHook, Failed, Failed, Running, Pending, Unscheduled},
        {JobEntry::FromHook, Cancelled, Running, Running, Pending, Unscheduled},
        {JobEntry::FromAgent, Failed, Succeeded, Pending, Pending, ScheduledFromRemoteAgent},
    };
    for (const Case& c : cases)
    {
        OneItemJob one(c.preProcessingSent, ScheduledToRemoteAgent, "42");
        auto compile = std::make_shared<BuildJobItemBase>("a.cpp", "/proj", "/w");
        Quarn::TestSupport::setBuildResult(*compile, c.compileSent, 1, "sent");
        compile->setSchedulingStatus(ScheduledToLocalAgent);
        // From a hook the compile item hangs off the pre-processing item as its next; from an
        // agent it is the list's second item.
        if (c.entry == JobEntry::FromHook)
            one.item->setNextBuildJobItem(compile);
        else
            one.job->getBuildJobItems().push_back(compile);
        one.job->getBuildJobItems().insert(one.job->getBuildJobItems().begin(), one.item);
        // Delivered is set first so the reset to NotAnswered is visible.
        Quarn::TestSupport::setClientResponseStatus(*one.item, Delivered);
        JobItemState::enter(*one.job, c.entry);
        const BuildJobItemPtr items[] = {one.item, compile};
        for (const BuildJobItemPtr& item : items)
        {
            EXPECT_EQ(item->getSchedulingStatus(), c.scheduling);
            EXPECT_EQ(item->getClientResponseStatus(), NotAnswered);
        }
        EXPECT_EQ(one.item->getBuildStatus(), c.preProcessing) << getBuildStatusText(c.preProcessingSent);
        EXPECT_EQ(compile->getBuildStatus(), c.compile) << getBuildStatusText(c.compileSent);
        const std::string agentAfter = c.entry == JobEntry::FromHook ? "" : agentNamed("42").getKey();
        EXPECT_EQ(one.job->getAssignedAgent().getKey(), agentAfter);
    }
}

// The copies that go out in messages are new items: the job's own keep their states.
TEST(JobItemState, CopiesForMessagesLeaveTheJobsOwnItemsAsTheyAre)
{
    // cancelledCopy of the job marks its item and that item's next as Cancelling. Given an item,
    // it copies only that one, as Cancelling, ScheduledToRemoteAgent and with no next, although
    // the compile item itself is Unscheduled. handOverCopy gives a Pending,
    // ScheduledFromRemoteAgent request with no next.
    OneItemJob one(Running, ScheduledToRemoteAgent, "42");
    auto compile = std::make_shared<BuildJobItemBase>("a.cpp", "/proj", "/w");
    one.item->setNextBuildJobItem(compile);
    one.job->getBuildJobItems().push_back(one.item);

    const std::shared_ptr<BuildJob> cancelled = JobItemState::cancelledCopy(*one.job);
    ASSERT_EQ(cancelled->getBuildJobItems().size(), 1u);
    EXPECT_EQ(cancelled->getBuildJobItems()[0]->getBuildStatus(), Cancelling);
    EXPECT_EQ(cancelled->getBuildJobItems()[0]->getNextBuildJobItem()->getBuildStatus(), Cancelling);

    const std::shared_ptr<BuildJob> given = JobItemState::cancelledCopy(*one.job, compile.get());
    ASSERT_EQ(given->getBuildJobItems().size(), 1u);
    EXPECT_EQ(given->getBuildJobItems()[0]->getUuid(), compile->getUuid());
    EXPECT_EQ(given->getBuildJobItems()[0]->getBuildStatus(), Cancelling);
    EXPECT_EQ(given->getBuildJobItems()[0]->getSchedulingStatus(), ScheduledToRemoteAgent);
    EXPECT_EQ(given->getBuildJobItems()[0]->getNextBuildJobItem(), nullptr);

    const std::shared_ptr<BuildJob> handedOver = JobItemState::handOverCopy(*one.job, *one.item);
    ASSERT_EQ(handedOver->getBuildJobItems().size(), 1u);
    const BuildJobItemPtr request = handedOver->getBuildJobItems()[0];
    EXPECT_EQ(request->getUuid(), one.item->getUuid());
    EXPECT_EQ(request->getBuildStatus(), Pending);
    EXPECT_EQ(request->getSchedulingStatus(), ScheduledFromRemoteAgent);
    EXPECT_EQ(request->getNextBuildJobItem(), nullptr);

    EXPECT_EQ(one.item->getBuildStatus(), Running);
    EXPECT_EQ(one.item->getSchedulingStatus(), ScheduledToRemoteAgent);
    EXPECT_EQ(compile->getBuildStatus(), Pending);
    EXPECT_EQ(compile->getSchedulingStatus(), Unscheduled);
}

// The Fail move writes exit code 3 and the output together. Only the first answer is taken. Once
// answered, Cancel is refused, although the table lets Cancel reach an unanswered Succeeded item.
TEST(JobItemState, AResultIsWrittenWithItsStatusAndAnAnswerOnlyOnce)
{
    OneItemJob one(Running, ScheduledToLocalAgent, "10");
    ASSERT_TRUE(JobItemState::apply(*one.item, one.job.get(), JobItemChange::withResult(E::Fail, 3, "out")));
    EXPECT_EQ(one.item->getBuildExitCode(), 3);
    EXPECT_EQ(one.item->getBuildOutput(), "out");
    EXPECT_TRUE(JobItemState::apply(*one.item, one.job.get(), JobItemChange::answered(Delivered)));
    EXPECT_FALSE(JobItemState::apply(*one.item, one.job.get(), JobItemChange::answered(NotDelivered)));
    EXPECT_EQ(one.item->getClientResponseStatus(), Delivered);
    // An answered result is not cancelled any more.
    EXPECT_FALSE(JobItemState::apply(*one.item, one.job.get(), E::Cancel));
    EXPECT_EQ(one.item->getBuildStatus(), Failed);
}

// isBuildStatusChangeAllowed takes plain ints, so the enum values are passed as numbers.
TEST(JobItemState, TheOldRulesHoldWhereNoEventNeedsMore)
{
    struct Case
    {
        int from;
        int to;
        bool allowed;
    };
    // Running to Pending (a task that did not start, a failed hand-over),
    // Succeeded to Failed (a result that could not be delivered) and an
    // unanswered result to Cancelled are moves the agent makes.
    const Case cases[] = {{Running, Pending, true},     {Succeeded, Failed, true},
                          {Succeeded, Cancelled, true}, {Cancelling, Pending, false},
                          {Failed, Pending, false},     {Cancelled, Running, false},
                          {Succeeded, Pending, false},  {Cancelled, Succeeded, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isBuildStatusChangeAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

namespace
{
// Each item's moves, as the observer saw them applied.
struct MoveLog
{
    // Needed because the observer is called from every thread that applies an event.
    std::mutex lock;
    // Keyed by the item's address; the items are held by shared_ptr and stay alive while the log
    // is read.
    std::map<const BuildJobItemBase*, std::vector<JobItemMove>> moves;
};

// The three statuses the closing Cancel and CancelReported must leave every item in.
bool isEnd(BuildStatus status)
{
    return status == Succeeded || status == Failed || status == Cancelled;
}

// Cancel comes up with a 1-in-50 chance and otherwise one of the 19 listed events is picked. Half
// the assignments go local, answers are NotDelivered, and Progress and Record carry a status cast
// from 0 to 5.
JobItemChange randomChange(std::mt19937& random)
{
    const E events[] = {E::Offer,       E::Withdraw,     E::Assign,         E::BuildHere,
                        E::Start,       E::Requeue,      E::Succeed,        E::Fail,
                        E::HandBack,    E::HandBackHere, E::Progress,       E::SchedulerCancel,
                        E::CancelEnded, E::Answered,     E::DeliveryFailed, E::ReturnToScheduler,
                        E::Launch,      E::Interrupt,    E::Record};
    // Now and then a cancellation, as a connection's end brings one.
    const E event = random() % 50 == 0 ? E::Cancel : events[random() % std::size(events)];
    JobItemChange change = changeFor(event);
    if (event == E::Assign && random() % 2 == 0)
        change.scheduling = ScheduledToLocalAgent;
    if (event == E::Answered)
        change.response = NotDelivered;
    if (event == E::Progress || event == E::Record)
        change.status = static_cast<BuildStatus>(random() % 6);
    return change;
}
} // namespace

// Many threads fire every event at many items in any order: each item's moves
// are rows of the table and follow on one another (no write fell between
// another event's check and its write), and the closing events (the job's
// cancellation and its report) end every item within two more moves.
TEST(JobItemState, EventsInAnyOrderFromManyThreadsMoveOnlyAlongTheTableAndEveryItemEnds)
{
    // 8 threads × 4000 events gives 32000 events over 64 items, about 500 per item.
    constexpr int kItems = 64;
    constexpr int kThreads = 8;
    constexpr int kEventsPerThread = 4000;
    std::vector<OneItemJob> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i)
        items.emplace_back(Pending, Unscheduled);
    MoveLog log;
    JobItemState::setMoveObserver(
        [&log](const BuildJobItemBase& item, const JobItemMove& move)
        {
            std::lock_guard<std::mutex> guard(log.lock);
            log.moves[&item].push_back(move);
        });
    // A start barrier: each thread counts itself in and spins until all 8 have, so the events
    // overlap as much as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                // A fixed, distinct seed per thread makes each thread's sequence repeatable,
                // though not the way threads interleave.
                std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                for (int n = 0; n < kEventsPerThread; ++n)
                {
                    OneItemJob& one = items[random() % kItems];
                    JobItemState::apply(*one.item, one.job.get(), randomChange(random));
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    // Cancel may leave an item Cancelling, as for one ScheduledToRemoteAgent, and CancelReported
    // then ends it, so these two moves should reach an end status.
    for (OneItemJob& one : items)
    {
        JobItemState::apply(*one.item, one.job.get(), E::Cancel);
        JobItemState::apply(*one.item, one.job.get(), E::CancelReported);
        EXPECT_TRUE(isEnd(one.item->getBuildStatus())) << getBuildStatusText(one.item->getBuildStatus());
    }
    // The observer is removed before log goes out of scope, so no later apply calls into it.
    JobItemState::setMoveObserver(nullptr);

    // Each logged move must match some row of this table by event, from and to.
    const std::vector<JobItemMove>& table = JobItemState::moves();
    for (const OneItemJob& one : items)
    {
        // Every item was created Pending, so each chain of moves starts there.
        BuildStatus at = Pending;
        for (const JobItemMove& move : log.moves[one.item.get()])
        {
            EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                                    [&move](const JobItemMove& row) {
                                        return row.event == move.event && row.from == move.from &&
                                               row.to == move.to;
                                    }));
            // Each move must start where the previous one ended; a gap means a write fell between
            // another event's check and its write.
            EXPECT_EQ(move.from, at) << JobItemState::eventName(move.event);
            at = move.to;
        }
        // The last logged status must equal the final one, so every accepted move was logged.
        EXPECT_EQ(at, one.item->getBuildStatus());
    }
}
