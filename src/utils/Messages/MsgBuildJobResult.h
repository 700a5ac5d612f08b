#pragma once

#include "utils/Build/AgentIdentifier.h"
#include "utils/Messages/MsgBase.h"

#include <Poco/Types.h>

namespace Quarn::Utils::Messages
{
// The outcome of compiling one item of a job. Between agents the compiled output
// file follows the message ("output_file_size" bytes), and the receiver confirms
// it with "BuildJobResultAck".
class MsgBuildJobResult : public MsgBase
{
public:
    // The exit status of a job that the building agent gives back: it was not
    // the source's failure, and the initiating agent builds the job itself.
    static constexpr Poco::Int32 ExitStatusBuildOnInitiatingAgent = -1000;

    // Empty strings, zero numbers, no cache hit, an empty identifier.
    MsgBuildJobResult();
    // Note the order of the two hashes: pre-processed file first, environment second.
    MsgBuildJobResult(const std::string& uuid, const std::string& buildJobItemUuid,
                      const std::string& sourceFileName, Poco::Int32 exitStatus, const std::string& output,
                      double duration, bool cacheHit, const AgentIdentifier& agentIdentifier,
                      const std::string& preProcFileHash, const std::string& buildEnvHash,
                      Poco::UInt64 outputFileSize);
    // Both hashes empty.
    MsgBuildJobResult(const std::string& uuid, const std::string& buildJobItemUuid,
                      const std::string& sourceFileName, Poco::Int32 exitStatus, const std::string& output,
                      double duration, bool cacheHit, const AgentIdentifier& agentIdentifier,
                      Poco::UInt64 outputFileSize);
    ~MsgBuildJobResult() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobResult> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // Every key is required except "agent_identifier" (absent: kept as it is) and
    // "output_file_digest" (absent: empty).
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getUuid() const;
    virtual void setUuid(const std::string& uuid);
    virtual std::string getBuildJobItemUuid() const;
    virtual void setBuildJobItemUuid(const std::string& buildJobItemUuid);
    virtual std::string getSourceFileName() const;
    virtual void setSourceFileName(const std::string& sourceFileName);
    virtual Poco::Int32 getExitStatus() const;
    virtual void setExitStatus(Poco::Int32 exitStatus);
    virtual std::string getOutput() const;
    virtual void setOutput(const std::string& output);
    virtual double getDuration() const;
    virtual void setDuration(double duration);
    virtual bool getCacheHit() const;
    virtual void setCacheHit(bool cacheHit);
    virtual AgentIdentifier& getAgentIdentifier();
    virtual void setAgentIdentifier(const AgentIdentifier& agentIdentifier);
    virtual std::string getBuildEnvHash() const;
    virtual void setBuildEnvHash(const std::string& buildEnvHash);
    virtual std::string getPreProcFileHash() const;
    virtual void setPreProcFileHash(const std::string& preProcFileHash);
    virtual Poco::UInt64 getOutputFileSize() const;
    virtual void setOutputFileSize(Poco::UInt64 outputFileSize);
    // The digest of the object file that follows (the cache's digest text), or
    // empty. Written only when not empty, so the message of a result without it
    // is what older agents send; they ignore the key when they read it.
    virtual std::string getOutputFileDigest() const;
    virtual void setOutputFileDigest(const std::string& outputFileDigest);
    // True when the agent gives the job back because it is stopping: no result
    // of the compile, the receiver builds the job elsewhere. Written only when
    // true, so older agents read the message as the failure it was before.
    virtual bool getAgentStopping() const;
    virtual void setAgentStopping(bool agentStopping);
    // True when the job's own agent compiled the item again after another
    // agent's compile had failed, and it failed here too: the source's own
    // error, which no further compile needs to confirm. Written only when
    // true, so older peers read the failure as it was before.
    virtual bool getFailureConfirmed() const;
    virtual void setFailureConfirmed(bool failureConfirmed);

private:
    std::string uuid;
    std::string build_job_item_uuid;
    std::string source_file_name;
    Poco::Int32 exit_status = 0;
    std::string output;
    double duration = 0.0;
    bool cache_hit = false;
    AgentIdentifier agent_identifier;
    Poco::UInt64 output_file_size = 0;
    std::string build_env_hash;
    std::string pre_proc_file_hash;
    std::string output_file_digest;
    bool agent_stopping = false;
    bool failure_confirmed = false;
};
} // namespace Quarn::Utils::Messages
