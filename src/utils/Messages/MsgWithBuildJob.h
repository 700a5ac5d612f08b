#pragma once

#include "utils/Build/BuildJob.h"
#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// The base of the two messages that carry one build job under "build_job":
// "BuildJobCacheCheck" and "BuildJobSubmit". The job is shared with whoever else
// holds it; a message read from a text holds the job that reading created.
class MsgWithBuildJob : public MsgBase
{
public:
    ~MsgWithBuildJob() override;

    // A null job travels as an empty object.
    void toJSON(Poco::JSON::Object& object) const override;
    // Drops the held job; a present "build_job" becomes a new job, an absent or
    // empty one leaves the message without a job.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual Build::BuildJobPtr getBuildJob() const;
    virtual void setBuildJob(const Build::BuildJobPtr& buildJob);

protected:
    MsgWithBuildJob(const std::string& msgName, const Build::BuildJobPtr& buildJob);

private:
    Build::BuildJobPtr build_job;
};
} // namespace Quarn::Utils::Messages
