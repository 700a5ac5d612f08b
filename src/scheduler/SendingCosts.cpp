#include "scheduler/SendingCosts.h"

namespace Quarn::Scheduler
{
void SendingCosts::update(const std::string& requesterUuid, const Utils::Messages::HandOverRates& rates)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (rates.empty())
    {
        byRequester.erase(requesterUuid);
        return;
    }
    if (byRequester.size() >= kMaxRequesters && byRequester.count(requesterUuid) == 0)
        return;
    byRequester[requesterUuid] = rates;
}

void SendingCosts::forget(const std::string& requesterUuid)
{
    std::lock_guard<std::mutex> lock(mutex);
    byRequester.erase(requesterUuid);
}

bool SendingCosts::costsMoreThanHome(const std::string& requesterUuid, const std::string& agentUuid) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto requester = byRequester.find(requesterUuid);
    if (requester == byRequester.end() || requester->second.compileBytesPerSecond <= 0.0)
        return false;
    const auto transfer = requester->second.transferBytesPerSecond.find(agentUuid);
    return transfer != requester->second.transferBytesPerSecond.end() && transfer->second > 0.0 &&
           transfer->second < requester->second.compileBytesPerSecond;
}
} // namespace Quarn::Scheduler
