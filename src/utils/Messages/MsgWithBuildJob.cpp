/*
 * Serialises the one build job its derived messages carry. toJSON nests the job's keys in an
 * object under the job key, and fromJSON turns a non-empty object back into a newly created job.
 * As a result, the empty object written for a null pointer reads back as no job. The constructor
 * and the setter store the shared pointer itself.
 */
#include "utils/Messages/MsgWithBuildJob.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"

namespace Quarn::Utils::Messages
{
MsgWithBuildJob::MsgWithBuildJob(const std::string& msgName, const Build::BuildJobPtr& buildJob)
    : MsgBase(msgName), build_job(buildJob)
{
}

MsgWithBuildJob::~MsgWithBuildJob() = default;

void MsgWithBuildJob::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    MsgJson::setObject(object, MsgKeys::BuildJob,
                       [this](Poco::JSON::Object& job)
                       {
                           if (build_job)
                               build_job->toJSON(job);
                       });
}

void MsgWithBuildJob::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    // Dropped before reading, so a reused message does not keep a job that the text lacks.
    build_job.reset();
    Poco::JSON::Object::Ptr job = MsgJson::optionalObject(object, MsgKeys::BuildJob);
    // An empty object is what a message without a job writes: it reads back as
    // no job.
    if (!job.isNull() && job->size() > 0)
        build_job = std::make_shared<Build::BuildJob>(job);
}

Build::BuildJobPtr MsgWithBuildJob::getBuildJob() const
{
    return build_job;
}

void MsgWithBuildJob::setBuildJob(const Build::BuildJobPtr& buildJob)
{
    build_job = buildJob;
}
} // namespace Quarn::Utils::Messages
