#pragma once

// The points of one compiler run (CompileStep) where its caller acts or logs a
// line of its own: the hook and the agent run the same steps but log their own
// texts and treat a cancellation before the launch each in their own way. Every
// default does nothing, except the cancellation test, which looks at the item.

#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJobItemMSVS.h"

#include <Poco/Exception.h>

#include <string>

namespace Quarn::Utils::Build
{
class BuildProcessInfo;

class CompileStepEvents
{
public:
    virtual ~CompileStepEvents();

    // A fixed point before the launch: true ends the run there as cancelled.
    // The default is true when the item is Cancelling or Cancelled and changes
    // nothing; a caller that marks or logs the cancellation does it here.
    virtual bool stopBeforeLaunch(BuildJobItemMSVS& item);
    // The toolset's variables are known (empty when the environment lacks the
    // combination): the place to write environment files.
    virtual void variablesReady(const VCVarsMap& variables);
    // Just before the item is set Running and the child is launched.
    virtual void beforeLaunch(BuildJobItemMSVS& item);
    // The child could not be started; the result becomes the item's output
    // (Failed, with the exception's code as exit code). The default is the
    // exception's display text.
    virtual std::string launchFailed(const Poco::Exception& exception);
    // Every 22nd pass of the polling loop, before the child is asked.
    virtual void checkingStatus(const BuildProcessInfo& child);
    // Every 22nd pass on which the child still runs.
    virtual void stillRunning(const BuildProcessInfo& child);
    // The item is being cancelled while the child runs; it is killed next.
    virtual void killing(const BuildProcessInfo& child);
    // The child has ended and its whole output is read.
    virtual void returned(const BuildProcessInfo& child);
};
} // namespace Quarn::Utils::Build
