// The timer's work on the scheduling queue: compile items go to the agent with
// the best score
// (cache holders first, otherwise free slots and queue load among the agents
// with a matching build environment). A compile item goes only to a slot that
// is free now: a job bound to a busy agent's queue would wait there while a
// slot elsewhere frees first. The winner keeps the slot for the item until its
// status shows the item there (SlotReservations).

#include "scheduler/Scheduler.h"
#include "scheduler/SchedulerTexts.h"
#include "utils/Build/BuildEnvironmentManager.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemWalk.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

#include <algorithm>
#include <set>
#include <typeinfo>
#include <vector>

namespace Quarn::Scheduler
{
using Utils::AgentPtr;
using Utils::Build::BuildJob;
using Utils::Build::BuildJobItemBase;
using Utils::Build::BuildJobItemMSVSCPP;
using Utils::Build::BuildJobItemPtr;
using Utils::Build::BuildJobMap;
using Utils::Build::BuildJobPtr;
using Utils::Build::ItemWalk;

namespace
{
constexpr double kScoreZero = 0.0;
constexpr double kScoreOne = 1.0;
// What a cache holder without a free slot scores: above nothing, below any
// holder with two free slots.
constexpr double kBusyCacheHolderScore = kScoreZero + 0.001;

bool debugEnabled()
{
    return Poco::Logger::root().is(Poco::Message::PRIO_DEBUG);
}

template <class Item> bool isExactly(const BuildJobItemBase& item)
{
    return typeid(item) == typeid(Item);
}

// Jobs an agent holds in its queue for itself or for other agents.
Poco::UInt32 queueLoad(const Utils::Build::BuildQueueStats& stats)
{
    return stats.getScheduledToLocalAgentStats().getPending() +
           stats.getScheduledFromRemoteAgentStats().getPending();
}

bool bestScoreAboveZero(const Scheduler::AgentScores& scores)
{
    return !scores.empty() && scores.rbegin()->first > kScoreZero;
}

// The agent's free slots that a compile may take: a pre-processing of its hook
// that runs without a slot (all were busy when it began) takes the next one
// that frees, so that the machine never runs more compilers than slots.
Poco::UInt32 freeForCompiles(const Utils::Agent& agent, const Utils::Build::BuildQueueStats& stats)
{
    Poco::UInt32 preProcessingInSlots = 0;
    for (const Utils::Build::BuildSlotPtr& slot : agent.getBuildSlots())
        if (slot && !slot->getBuildJobUuid().empty() && slot->getBuildType() == BuildJob::PRE_PROCESS_ONLY)
            ++preProcessingInSlots;
    const Poco::UInt32 running = stats.getPreProcessingStats().getRunning();
    const Poco::UInt32 withoutSlot = running > preProcessingInSlots ? running - preProcessingInSlots : 0;
    const Poco::UInt32 free = agent.getNumFreeBuildSlots();
    return free > withoutSlot ? free - withoutSlot : 0;
}
} // namespace

void Scheduler::scheduleQueuedJobs()
{
    // An agent offers a job only once its pre-processing succeeded: the
    // compile pass is the only one.
    scheduleQueuedJobItems(BuildJob::COMPILE_PRE_PROCESSED);
}

void Scheduler::scheduleQueuedJobItems(int type)
{
    {
        Utils::RankedRWLock::ReadGuard lock(schedulingQueueLock);
        if (schedulingQueue.empty())
            return;
    }
    Poco::UInt32 free = 0, busy = 0, minQueued = 0, primable = 0;
    getClusterSlotStats(free, busy, minQueued, primable);
    if (free == 0 && minQueued >= primingMaxJobs)
        return;
    BuildJobMap assigned;
    {
        Utils::RankedRWLock::WriteGuard lock(schedulingQueueLock);
        inCompilePass = type == BuildJob::COMPILE_PRE_PROCESSED;
        scoredAgentsTaken = false;
        for (auto position = schedulingQueue.begin(); position != schedulingQueue.end();)
        {
            const BuildJobPtr job = position->second;
            if (job && scheduleJobItems(*job, type))
            {
                assigned[position->first] = job;
                Utils::Build::eraseBuildJobMapEntry(schedulingQueue, position);
                // Both counts wrap below 0, which lets the walk go on: a cache
                // holder without a free slot may still take jobs into its queue.
                --free;
                --primable;
            }
            else
                ++position;
            // Without queues (0) only the free slots bound the pass.
            if (free == 0 || (primable == 0 && primingMaxJobs > 0))
                break;
        }
        inCompilePass = false;
        scoredAgentsTaken = false;
        scoredAgents.clear();
        forgetNoMatchingBuildEnvironmentOfLeftJobs();
    }
    if (assigned.empty())
        return;
    // Read while the timer still holds the jobs alone.
    std::set<std::string> winners;
    for (const auto& [key, job] : assigned)
        winners.insert(job->getAssignedAgent().getKey());
    addToScheduledQueue(assigned);
    putBackJobsOfLeftAgents(winners);
    // One wake-up for the pass's compile assignments, once their jobs are in
    // the scheduled queue: a long-poll woken earlier would find nothing and wait
    // for the next change.
    if (type == BuildJob::COMPILE_PRE_PROCESSED)
    {
        agentsListWaiters.broadcast();
        scheduledJobsWaiters.broadcast();
    }
}

void Scheduler::putBackJobsOfLeftAgents(const std::set<std::string>& winners)
{
    // An agent that de-registered after it won took its jobs back out of the
    // scheduled queue before these reached it.
    for (const std::string& winner : winners)
        if (!winner.empty() && !findAgent(winner))
            unscheduleAgentJobs(Utils::Agent(Utils::AgentIdentifier("", "", 0, winner)));
}

bool Scheduler::scheduleJobItems(BuildJob& job, int type)
{
    bool assigned = false;
    Utils::Build::visitJobItems(
        job,
        [&](const BuildJobItemPtr& item)
        {
            const Utils::Build::BuildStatus status = item->getBuildStatus();
            const bool unscheduled = item->getSchedulingStatus() == Utils::Build::Unscheduled;
            if (type == BuildJob::COMPILE_PRE_PROCESSED && isExactly<BuildJobItemMSVSCPP>(*item) &&
                status == Utils::Build::Pending && unscheduled)
            {
                assigned = scheduleCompileJobItem(job, *item) || assigned;
                return ItemWalk::NextChain;
            }
            return Utils::Build::continueIfSucceeded(*item);
        });
    return assigned;
}

bool Scheduler::scheduleCompileJobItem(BuildJob& job, BuildJobItemBase& item)
{
    Utils::RankedRWLock::ReadGuard lock(agentsLock);
    const AgentPtr requester = Utils::findAgentInMap(agents, job.getInitiatingAgent().getKey());
    if (!requester)
        return false;
    takeScoredAgents();
    AgentScores scores;
    std::string scoreText;
    // Holders that score nothing (one free slot each, or the requester when jobs
    // must go elsewhere) leave the item to the agents' full scoring, whose
    // entries come after theirs.
    AgentPtr winner;
    bool cacheHolder = true;
    if (cachingEnabled && scoreCacheHitAgents(job, item, *requester, scores, scoreText) &&
        bestScoreAboveZero(scores))
        winner = scores.rbegin()->second;
    else
    {
        const BestScore best = scoreAgents(job, *requester, scoreText);
        if (best.agent && (scores.empty() || best.score >= scores.rbegin()->first))
        {
            scores.emplace(best.score, best.agent->agent);
            cacheHolder = false;
        }
        if (bestScoreAboveZero(scores))
            winner = scores.rbegin()->second;
    }
    const Utils::AgentIdentifier from = requester->getAgentIdentifier();
    if (scoredLogsDebug && !scoreText.empty())
        QUARN_LOG_DEBUG(Texts::SCORES_ARE, Utils::escapedForLog(job.getCppFile()),
                        Utils::escapedForLog(from.getKey()), Utils::escapedForLog(from.getPeerIpAddress()),
                        static_cast<unsigned>(from.getPeerIpPort()),
                        scoreText.substr(0, scoreText.size() - std::min<size_t>(2, scoreText.size())));
    if (!winner)
        return false;
    const Utils::AgentIdentifier to = winner->getAgentIdentifier();
    if (winner != requester)
        noteHandOverGiven(Utils::getAgentUuid(*requester), Utils::getAgentUuid(*winner));
    // The winner of the full scoring keeps the slot until its status shows the
    // item there. A cache holder without a free slot takes the item into its
    // queue: its look-up needs no slot.
    const bool queued =
        (cacheHolder ? winner->assignBuildSlot(job.getUuid(), item.getUuid(), job.getBuildType(),
                                               job.getCppFile(), from.getKey())
                     : reservations.reserveSlot(*winner, {job.getUuid(), item.getUuid(), job.getCppFile(),
                                                          from.getKey(), Poco::Timestamp(),
                                                          job.getBuildType()})) == -1;
    noteAssignment(winner, queued, to.getKey() == from.getKey());
    job.setAssignedAgent(to);
    winner->setBuildQueueLength(winner->getBuildQueueLength() + 1);
    item.setSchedulingStatus(to.getKey() == from.getKey() ? Utils::Build::ScheduledToLocalAgent
                                                          : Utils::Build::ScheduledToRemoteAgent);
    if (scoredLogsInfo)
        QUARN_LOG_INFO(
            Texts::SCHEDULED_COMPILE, Utils::escapedForLog(job.getCppFile()),
            Utils::escapedForLog(from.getHostname()), Utils::escapedForLog(from.getListenIpAddress()),
            static_cast<unsigned>(from.getListenIpPort()), Utils::escapedForLog(to.getHostname()),
            Utils::escapedForLog(to.getListenIpAddress()), static_cast<unsigned>(to.getListenIpPort()));
    return true;
}

void Scheduler::takeScoredAgents()
{
    if (inCompilePass && scoredAgentsTaken && scoredAgentsGeneration == agentsGeneration)
        return;
    scoredAgents.clear();
    passToolsets.clear();
    scoredAgents.reserve(agents.size());
    const Poco::Timestamp now;
    for (const auto& [uuid, agent] : agents)
    {
        ScoredAgent scored;
        scored.agent = agent;
        scored.uuid = uuid;
        scored.slots = agent->getNumBuildSlots();
        const Utils::Build::BuildQueueStats stats = agent->getBuildQueueStats();
        scored.free = freeForCompiles(*agent, stats);
        scored.load = queueLoad(stats);
        scored.preProcessingPending = stats.getPreProcessingStats().getPending();
        scored.preProcessingRunning = stats.getPreProcessingStats().getRunning();
        scored.online = isAgentOnline(*agent);
        scored.avoided = handOvers.isAvoided(uuid, now);
        scoredAgents.push_back(std::move(scored));
    }
    scoredAgentsTaken = true;
    scoredAgentsGeneration = agentsGeneration;
    // Each look at the root logger takes a lock that every logging thread takes.
    const Poco::Logger& root = Poco::Logger::root();
    scoredLogsDebug = root.is(Poco::Message::PRIO_DEBUG);
    scoredLogsInfo = root.is(Poco::Message::PRIO_INFORMATION);
}

void Scheduler::noteHandOverGiven(const std::string& requesterUuid, const std::string& winnerUuid)
{
    // A trial of an agent left out (for its failures, or its slow link from
    // the requester) is one job: the rest of the pass sees it taken.
    const Poco::Timestamp now;
    handOvers.noteGiven(requesterUuid, winnerUuid, now);
    sendingCosts.noteGiven(requesterUuid, winnerUuid, now);
    for (ScoredAgent& scored : scoredAgents)
        if (scored.uuid == winnerUuid)
            scored.avoided = handOvers.isAvoided(winnerUuid, now);
}

void Scheduler::noteAssignment(const AgentPtr& winner, bool queued, bool local)
{
    // An item the winner queues counts in its queue load from now on, not only
    // from its next status: the passes until then would otherwise each prime its
    // queue anew, far beyond `primingMaxJobs`.
    if (queued)
        winner->addPendingQueueItem(local);
    for (ScoredAgent& scored : scoredAgents)
        if (scored.agent == winner)
        {
            const Utils::Build::BuildQueueStats stats = winner->getBuildQueueStats();
            scored.free = freeForCompiles(*winner, stats);
            scored.load = queueLoad(stats);
        }
}

void Scheduler::freeReservedSlots(
    const std::vector<std::pair<std::string, SlotReservations::Reservation>>& ended)
{
    // The agent's record shows the slot free now, not only from its next status.
    for (const auto& [agentUuid, reservation] : ended)
        if (const AgentPtr agent = findAgent(agentUuid))
            agent->releaseBuildSlot(reservation.jobUuid, reservation.itemUuid);
}

void Scheduler::releaseReservations(const BuildJobMap& jobs)
{
    for (const auto& [key, job] : jobs)
        if (job)
            Utils::Build::visitJobItems(*job,
                                        [this](const BuildJobItemPtr& item)
                                        {
                                            freeReservedSlots(reservations.release(item->getUuid()));
                                            return ItemWalk::Continue;
                                        });
}

Scheduler::BestScore Scheduler::scoreAgents(BuildJob& job, const Utils::Agent& requester,
                                            std::string& scoreText)
{
    const std::string requesterKey = Utils::getAgentUuid(requester);
    const std::string toolset = job.getVisualStudioName() + '\n' + job.getVisualStudioVersion() + '\n' +
                                job.getTargetArchitecture() + '\n' + job.getVCToolsVersion() + '\n' +
                                job.getWindowsSDKVersion();
    BestScore best;
    const Poco::Timestamp now;
    for (ScoredAgent& scored : scoredAgents)
    {
        const Poco::UInt32 slots = scored.slots;
        if (slots == 0 || !scored.online || (scored.avoided && scored.uuid != requesterKey) ||
            !matchesBuildEnvironment(scored, job, toolset))
            continue;
        // Two machines that cannot reach each other (AgentHandOvers).
        if (scored.uuid != requesterKey && handOvers.isAvoidedFor(requesterKey, scored.uuid, now))
            continue;
        if (scored.uuid != requesterKey && sendingCosts.costsMoreThanHome(requesterKey, scored.uuid, now))
        {
            if (scoredLogsDebug)
                scoreText +=
                    Poco::format(Texts::SENDING_COSTS_MORE, scored.agent->getAgentIdentifier().getHostname());
            continue;
        }
        const Poco::UInt32 load = scored.load;
        const Poco::UInt32 free = scored.free;
        double score = kScoreZero;
        // Only a free slot takes the item; a queue at the priming limit takes
        // none (0: no limit beyond the free slots).
        if (free > 0 && (primingMaxJobs == 0 || load < primingMaxJobs))
            score = free + 0.5 / std::max<Poco::UInt32>(load, 1);
        if (scored.uuid == requesterKey)
            score = forceSchedulingToRemoteAgents ? kScoreZero : score / 2;
        if (scored.preProcessingPending + scored.preProcessingRunning > slots)
            score = kScoreZero;
        if (scoredLogsDebug)
            scoreText +=
                Poco::format(Texts::AGENT_SCORE, scored.agent->getAgentIdentifier().getHostname(),
                             static_cast<unsigned>(slots - free), static_cast<unsigned>(slots),
                             static_cast<unsigned>(load), static_cast<unsigned>(scored.preProcessingPending),
                             static_cast<unsigned>(scored.preProcessingRunning), score);
        // Agents come in uuid order, and an equal score goes after the earlier ones.
        if (!best.agent || score >= best.score)
            best = {score, &scored};
    }
    return best;
}

bool Scheduler::scoreCacheHitAgents(BuildJob&, BuildJobItemBase& item, const Utils::Agent& requester,
                                    AgentScores& scores, std::string& scoreText)
{
    if (!isExactly<BuildJobItemMSVSCPP>(item))
        return false;
    const auto& compileItem = static_cast<const BuildJobItemMSVSCPP&>(item);
    std::vector<Utils::CacheEntryPtr> entries;
    cache.getEntrys(compileItem.getClExeArgsHash(), compileItem.getPreProcFileHash(), entries);
    const std::string requesterKey = Utils::getAgentUuid(requester);
    const Poco::Timestamp now;
    const bool debug = inCompilePass && scoredAgentsTaken ? scoredLogsDebug : debugEnabled();
    bool found = false;
    for (const Utils::CacheEntryPtr& entry : entries)
    {
        const AgentPtr agent = entry ? Utils::findAgentInMap(agents, entry->getAgentUuid()) : nullptr;
        if (!agent || agent->getNumBuildSlots() == 0 || !isAgentOnline(*agent) ||
            (entry->getAgentUuid() != requesterKey &&
             handOvers.isAvoidedFor(requesterKey, entry->getAgentUuid(), now)))
            continue;
        found = true;
        double score = kScoreOne;
        if (entry->getAgentUuid() == requesterKey)
        {
            if (forceSchedulingToRemoteAgents)
            {
                score = kScoreZero;
                found = false;
            }
        }
        else if (const Poco::UInt32 free = agent->getNumFreeBuildSlots(); free == 0)
            score = kBusyCacheHolderScore;
        else
            score = kScoreOne - kScoreOne / free;
        if (debug)
            scoreText +=
                Poco::format(Texts::CACHE_HIT_SCORE, agent->getAgentIdentifier().getHostname(), score);
        scores.emplace(score, agent);
    }
    return found;
}

bool Scheduler::agentHasMatchingBuildEnvironment(const Utils::Agent& agent, BuildJob& job)
{
    if (Utils::Build::findBuildEnvironment(agent.getBuildEnvironments(), job.getVisualStudioName(),
                                           job.getVisualStudioVersion(), job.getTargetArchitecture(),
                                           job.getVCToolsVersion(), job.getWindowsSDKVersion()))
        return true;
    logNoMatchingBuildEnvironment(agent, job);
    return false;
}

bool Scheduler::matchesBuildEnvironment(ScoredAgent& scored, BuildJob& job, const std::string& toolset)
{
    constexpr char kNotAsked = 0, kMatches = 1, kDoesNotMatch = 2;
    const size_t index = passToolsets.emplace(toolset, passToolsets.size()).first->second;
    if (scored.environmentMatches.size() <= index)
        scored.environmentMatches.resize(index + 1, kNotAsked);
    char& known = scored.environmentMatches[index];
    if (known == kNotAsked)
    {
        known = agentHasMatchingBuildEnvironment(*scored.agent, job) ? kMatches : kDoesNotMatch;
        return known == kMatches;
    }
    if (known == kDoesNotMatch)
        logNoMatchingBuildEnvironment(*scored.agent, job);
    return known == kMatches;
}

bool Scheduler::firstNoMatchingBuildEnvironment(const Utils::Agent& agent, BuildJob& job)
{
    return noMatchingEnvironmentLogged[Utils::Build::getBuildJobKey(job)]
        .insert(Utils::getAgentUuid(agent))
        .second;
}

void Scheduler::forgetNoMatchingBuildEnvironmentOfLeftJobs()
{
    for (auto logged = noMatchingEnvironmentLogged.begin(); logged != noMatchingEnvironmentLogged.end();)
        if (schedulingQueue.count(logged->first) == 0)
            logged = noMatchingEnvironmentLogged.erase(logged);
        else
            ++logged;
}

void Scheduler::logNoMatchingBuildEnvironment(const Utils::Agent& agent, BuildJob& job)
{
    if (!Poco::Logger::root().is(Poco::Message::PRIO_WARNING) || !firstNoMatchingBuildEnvironment(agent, job))
        return;
    const Utils::AgentIdentifier identifier = agent.getAgentIdentifier();
    QUARN_LOG_WARNING(
        Texts::NO_MATCHING_ENVIRONMENT, Utils::escapedForLog(job.getCppFile()),
        Utils::escapedForLog(job.getInitiatingAgent().getHostname()),
        Utils::escapedForLog(job.getVisualStudioVersion()), Utils::escapedForLog(job.getTargetArchitecture()),
        Utils::escapedForLog(job.getVCToolsVersion()), Utils::escapedForLog(job.getWindowsSDKVersion()),
        Utils::escapedForLog(identifier.getHostname()), Utils::escapedForLog(identifier.getListenIpAddress()),
        static_cast<unsigned>(identifier.getListenIpPort()));
}
} // namespace Quarn::Scheduler
