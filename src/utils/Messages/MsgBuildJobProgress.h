#pragma once

#include "utils/Messages/MsgBase.h"

#include <Poco/Types.h>

namespace Quarn::Utils::Messages
{
// The compiler hook reports the state of one item of a job and the hashes that
// key its result in the cache. The agent, while the hook waits for the job's
// result, reports a compile item that still runs (status Running, no hashes).
class MsgBuildJobProgress : public MsgBase
{
public:
    // Empty strings, status 0.
    MsgBuildJobProgress();
    MsgBuildJobProgress(const std::string& buildJobUuid, const std::string& buildJobItemUuid,
                        Poco::Int32 buildStatus, const std::string& clExeArgsHash,
                        const std::string& preProcFileHash);
    ~MsgBuildJobProgress() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobProgress> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // All five keys are required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getBuildJobUuid() const;
    virtual std::string getBuildJobItemUuid() const;
    // The item's build status, as the values of BuildStatus.
    virtual Poco::Int32 getBuildStatus() const;
    virtual void setBuildStatus(Poco::Int32 buildStatus);
    virtual std::string getClExeArgsHash() const;
    virtual void setClExeArgsHash(const std::string& clExeArgsHash);
    virtual std::string getPreProcFileHash() const;
    virtual void setPreProcFileHash(const std::string& preProcFileHash);

private:
    std::string build_job_uuid;
    std::string build_job_item_uuid;
    Poco::Int32 build_status = 0;
    std::string cl_exe_args_hash;
    std::string pre_proc_file_hash;
};
} // namespace Quarn::Utils::Messages
