/*
 * Keeps, for each requesting agent, the hand-over rates its status last reported. For each
 * receiving agent it also keeps when that transfer figure last changed and when a trial job was
 * last given. update replaces a requester's figures but keeps an agent's timestamps while its
 * figure is unchanged. costsMoreThanHome and noteGiven both apply isSlow and trialIsDue to that
 * record, so the answer and the trial stamp follow the same rule. Every public call holds the one
 * mutex for its whole body, and forget or an empty report drops a requester.
 */
#include "scheduler/SendingCosts.h"

namespace Quarn::Scheduler
{
namespace
{
// Timestamp differences are in microseconds, so 30 seconds become 30,000,000.
constexpr Poco::Timestamp::TimeDiff kRetryMicroseconds = SendingCosts::kRetrySeconds * 1000000;

// Whether `since` lies less than the retry bound before `now` (a clock that
// went back counts no longer than the bound).
bool within(const Poco::Timestamp& since, const Poco::Timestamp& now)
{
    const Poco::Timestamp::TimeDiff age = now - since;
    // Both signs are bounded: with a 30 s bound, an age of 40 s or -40 s gives false, while 10 s
    // or -10 s gives true.
    return age < kRetryMicroseconds && age > -kRetryMicroseconds;
}
} // namespace

void SendingCosts::update(const std::string& requesterUuid, const Utils::Messages::HandOverRates& rates,
                          const Poco::Timestamp& now)
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    if (rates.empty())
    {
        // An empty report erases the requester, so costsMoreThanHome answers false for it until it
        // reports again.
        byRequester.erase(requesterUuid);
        return;
    }
    // A new requester beyond the cap is ignored, while one already known still updates.
    if (byRequester.size() >= kMaxRequesters && byRequester.count(requesterUuid) == 0)
        return;
    Requester& requester = byRequester[requesterUuid];
    std::map<std::string, Verdict> verdicts;
    for (const auto& [agentUuid, rate] : rates.transferBytesPerSecond)
    {
        const auto known = requester.rates.transferBytesPerSecond.find(agentUuid);
        const auto verdict = requester.verdicts.find(agentUuid);
        // An unchanged figure keeps its verdict, trial stamp included. A new or changed figure
        // starts afresh at now, with no trial.
        if (known != requester.rates.transferBytesPerSecond.end() && known->second == rate &&
            verdict != requester.verdicts.end())
            verdicts.emplace(agentUuid, verdict->second);
        else
            verdicts.emplace(agentUuid, Verdict{now});
    }
    requester.rates = rates;
    // Agents absent from the new figures lose their verdicts with the swap.
    requester.verdicts.swap(verdicts);
}

void SendingCosts::forget(const std::string& requesterUuid)
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    byRequester.erase(requesterUuid);
}

bool SendingCosts::isSlow(const Requester& requester, const std::string& agentUuid)
{
    // Without a compile figure nothing is slow. For example, compile 2,000,000 B/s with transfer
    // 500,000 B/s is slow, while a transfer of 0 or an unlisted agent is not.
    if (requester.rates.compileBytesPerSecond <= 0.0)
        return false;
    const auto transfer = requester.rates.transferBytesPerSecond.find(agentUuid);
    return transfer != requester.rates.transferBytesPerSecond.end() && transfer->second > 0.0 &&
           transfer->second < requester.rates.compileBytesPerSecond;
}

bool SendingCosts::trialIsDue(const Verdict& verdict, const Poco::Timestamp& now)
{
    // Take measured at t=0: at t=31 s a trial is due. noteGiven stamps it, so at t=45 no trial is
    // due, and at t=61 one is due again.
    return !within(verdict.measured, now) &&
           (verdict.tried == Poco::Timestamp(0) || !within(verdict.tried, now));
}

bool SendingCosts::costsMoreThanHome(const std::string& requesterUuid, const std::string& agentUuid,
                                     const Poco::Timestamp& now) const
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    const auto requester = byRequester.find(requesterUuid);
    if (requester == byRequester.end() || !isSlow(requester->second, agentUuid))
        return false;
    const auto verdict = requester->second.verdicts.find(agentUuid);
    // A slow agent without a verdict counts as costly.
    return verdict == requester->second.verdicts.end() || !trialIsDue(verdict->second, now);
}

void SendingCosts::noteGiven(const std::string& requesterUuid, const std::string& agentUuid,
                             const Poco::Timestamp& now)
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    const auto requester = byRequester.find(requesterUuid);
    if (requester == byRequester.end() || !isSlow(requester->second, agentUuid))
        return;
    const auto verdict = requester->second.verdicts.find(agentUuid);
    // Only a due trial is stamped, so one job per period goes out while a slow verdict stands.
    if (verdict != requester->second.verdicts.end() && trialIsDue(verdict->second, now))
        verdict->second.tried = now;
}
} // namespace Quarn::Scheduler
