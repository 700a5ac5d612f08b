#include "agent/BuilderThreadRunnable.h"

#include "agent/AgentLog.h"
#include "agent/AgentTexts.h"
#include "agent/Builder.h"

#include <Poco/Thread.h>

namespace Quarn::Agent
{
BuilderThreadRunnable::BuilderThreadRunnable(Builder& owner) : builder(owner) {}

BuilderThreadRunnable::~BuilderThreadRunnable() = default;

void BuilderThreadRunnable::run()
{
    AGENT_TRACE(Texts::RUNNABLE_STARTED);
    if (Poco::Thread* current = Poco::Thread::current())
        threadName = current->getName();
    builder.dispatchJobs();
    builder.onDispatchFinished();
    AGENT_TRACE(Texts::RUNNABLE_FINISHED);
}
} // namespace Quarn::Agent
