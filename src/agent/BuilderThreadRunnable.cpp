/*
 * Runs the Builder's dispatch on its own thread: records that thread's name, lets the Builder
 * dispatch jobs until it returns, then tells the Builder the dispatch has finished.
 */
#include "agent/BuilderThreadRunnable.h"

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "utils/Logging.h"

#include <Poco/Thread.h>

namespace Quarn::Agent
{
BuilderThreadRunnable::BuilderThreadRunnable(Builder& owner) : builder(owner) {}

BuilderThreadRunnable::~BuilderThreadRunnable() = default;

void BuilderThreadRunnable::run()
{
    QUARN_LOG_TRACE(Texts::RUNNABLE_STARTED);
    // current() is null when run() is called outside a Poco::Thread, and threadName then stays
    // empty.
    if (Poco::Thread* current = Poco::Thread::current())
        threadName = current->getName();
    builder.dispatchJobs();
    builder.onDispatchFinished();
    QUARN_LOG_TRACE(Texts::RUNNABLE_FINISHED);
}
} // namespace Quarn::Agent
