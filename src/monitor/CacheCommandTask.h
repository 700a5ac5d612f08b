#pragma once

// One cache command carried out off the GUI thread: the sender's whole
// exchange with the scheduler (bounded, see SchedulerClientSendMessage) runs on
// a thread of the task's own, so that the window stays responsive while the
// scheduler answers or fails to. The sender reads a copy of the configuration
// keys it needs, taken when the task is made, so that a reload of the
// configuration on the GUI thread meanwhile does not touch what it reads.

#include "monitor/SchedulerClientSendMessage.h"
#include "utils/Logging.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Quarn::Monitor
{
class CacheCommandTask
{
public:
    // The error lines of the command's handler: a POCO exception's display
    // text, a standard exception's text, anything else.
    using ErrorLines = Utils::ExceptionTexts;

    struct Outcome
    {
        // The scheduler accepted the command.
        bool accepted = false;
        // The error box to show (refusal, or no answer in time); empty when none.
        std::string errorText;
        std::string errorCaption;
    };

    // Makes the sender for the scheduler at host:port on the calling thread (a
    // missing cluster_secret_key throws here). `context.showError` is replaced:
    // the box is left to the caller (outcome).
    CacheCommandTask(const std::string& host, unsigned port, SchedulerClientSendMessage::Context context,
                     SchedulerClientSendMessage::Message message, const ErrorLines& errorLines);
    // Waits for the exchange to end.
    ~CacheCommandTask();
    CacheCommandTask(const CacheCommandTask&) = delete;
    CacheCommandTask& operator=(const CacheCommandTask&) = delete;

    // Starts the exchange; `done` is called on the task's thread once the
    // outcome is known. An exception of the exchange is logged with the
    // handler's error lines and counts as a failure without a box.
    void start(std::function<void()> done);
    bool finished() const { return isFinished; }
    // The outcome, once finished.
    const Outcome& outcome() const { return result; }

private:
    void run();

    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration;
    std::unique_ptr<SchedulerClientSendMessage> sender;
    SchedulerClientSendMessage::Message command;
    ErrorLines errors;
    Outcome result;
    std::atomic<bool> isFinished{false};
    std::function<void()> whenDone;
    std::thread thread;
};
} // namespace Quarn::Monitor
