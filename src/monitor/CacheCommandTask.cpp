/*
 * Runs one scheduler cache command on a thread of its own. The constructor copies only the keys
 * the sender reads into a private MapConfiguration. It then builds the sender on the calling
 * thread, so that construction errors reach the caller, with an error callback that writes into
 * the outcome instead of showing a box. start stores the completion callback and launches run. run
 * sends the command, logs any exception, frees the sender, sets the finished flag and then calls
 * the callback. The destructor joins the thread.
 */
#include "monitor/CacheCommandTask.h"

#include "monitor/MonitorTexts.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/SocketConstants.h"

#include <Poco/Exception.h>

#include <exception>

namespace Quarn::Monitor
{
namespace
{
// The keys the sender reads: the secret, the test-data values and the socket
// options.
const char* const copiedKeys[] = {Utils::Texts::KEY_CLUSTER_SECRET_KEY,
                                  Texts::KEY_TEST_DATA_NUMBER_ENTRIES,
                                  Texts::KEY_TEST_DATA_FILE_SIZE,
                                  Utils::SocketConstants::keySendBufferSize,
                                  Utils::SocketConstants::keySendTimeout,
                                  Utils::SocketConstants::keyReceiveBufferSize,
                                  Utils::SocketConstants::keyReceiveTimeout,
                                  Utils::SocketConstants::keyKeepAlive};
} // namespace

CacheCommandTask::CacheCommandTask(const std::string& host, unsigned port,
                                   SchedulerClientSendMessage::Context context,
                                   SchedulerClientSendMessage::Message message, const ErrorLines& errorLines)
    : configuration(new Poco::Util::MapConfiguration), command(message), errors(errorLines)
{
    // Only keys that are present are copied, and getRawString copies values without expanding
    // ${...} references.
    for (const char* key : copiedKeys)
        if (context.config.has(key))
            configuration->setString(key, context.config.getRawString(key));
    // The replaced showError runs on the task's thread while the sender works and fills the
    // outcome's error box fields.
    SchedulerClientSendMessage::Context copy{*configuration,
                                             context.componentName,
                                             context.version,
                                             context.agentUuid,
                                             context.workTempPath,
                                             [this](const std::string& text, const std::string& caption)
                                             {
                                                 result.errorText = text;
                                                 result.errorCaption = caption;
                                             }};
    sender = std::make_unique<SchedulerClientSendMessage>(host, port, std::move(copy));
}

// If start was never called, the thread is not joinable and nothing waits.
CacheCommandTask::~CacheCommandTask()
{
    if (thread.joinable())
        thread.join();
}

// Call at most once: assigning to a std::thread that is still joinable calls std::terminate.
void CacheCommandTask::start(std::function<void()> done)
{
    whenDone = std::move(done);
    thread = std::thread([this] { run(); });
}

// The sender is torn down before the flag is set, so finished() reports true only after its
// teardown is done. The flag is set before `done` runs, so the callback can already read a
// complete outcome.
void CacheCommandTask::run()
{
    try
    {
        result.accepted = sender->send(command);
    }
    catch (...)
    {
        // `accepted` keeps its false default here, so the failure shows no box unless showError
        // already filled the text.
        QUARN_LOG_CURRENT_EXCEPTION(errors);
    }
    sender.reset();
    isFinished = true;
    if (whenDone)
        whenDone();
}
} // namespace Quarn::Monitor
