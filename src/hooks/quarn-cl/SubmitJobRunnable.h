#pragma once

// Carries one build job of the hook to its compiled result on a pool thread:
// compiles the source locally through the Builder, runs it again while the
// compiler could not open its source file for want of permission (at most three
// runs), and echoes the report of the run that counts to standard output,
// where MSBuild reads it. A job that does not succeed and whose report holds no
// error line gets one error line of its own, so MSBuild never misses a failure.

#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJob.h"

#include <Poco/Runnable.h>

#include <string>

namespace Quarn::Hook
{
class SubmitJobRunnable : public Poco::Runnable
{
public:
    SubmitJobRunnable(bool connected, const Utils::Build::BuildJobPtr& job,
                      const Utils::Build::BuildEnvironmentPtr& environment);
    ~SubmitJobRunnable() override;

    void run() override;
    bool processBuildJob();

private:
    // Marks the first item that is being cancelled Cancelled; true when the job
    // must stop.
    bool cancelling();
    void fail(const std::string& reason);

    bool connected;
    Utils::Build::BuildJobPtr job;
    std::string sourceFile;
    Utils::Build::BuildJobItemPtr preProcessingItem;
    Utils::Build::BuildJobItemPtr compileItem;
    Utils::Build::BuildEnvironmentPtr environment;
};
} // namespace Quarn::Hook
