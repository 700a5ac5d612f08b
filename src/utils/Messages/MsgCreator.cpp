#include "utils/Messages/MsgCreator.h"

#include "utils/LogRedaction.h"

#include "utils/Logging.h"
#include "utils/Messages/MsgBuildEnvironmentGet.h"
#include "utils/Messages/MsgBuildEnvironmentResponse.h"
#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgBuildSessionCancel.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/Messages/MsgGetScheduledJobsResponse.h"
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/Messages/MsgSchedulerAgentStatusResponse.h"
#include "utils/Messages/MsgSchedulerAgentsListGet.h"
#include "utils/Messages/MsgSchedulerAgentsListResponse.h"
#include "utils/Messages/MsgSchedulerCacheOperation.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <exception>
#include <vector>

namespace Quarn::Utils::Messages
{
namespace
{
constexpr const char* UnknownNameText = "Error when parsing message. Unknown 'msg_name' of '%s' in msg '%s'";
constexpr const char* PocoErrorText = "Error when parsing message to JSON '%d', '%s', msg='%s...'";
constexpr const char* StdErrorText = "Error when parsing message to JSON '%s', msg='%s...'";
const std::string UnknownErrorText{"unknown exception"};
constexpr const char* UnexpectedMessageText = "Received unexpected Msg of Name : %s. Expecting '%s'";
constexpr const char* InvalidMessageText = "Received invalid Msg of Name '%s'. Expecting '%s'";

// How much of a message text the error lines show.
constexpr std::size_t UnknownNameExcerptLength = 400;
constexpr std::size_t ErrorExcerptLength = 50;

using Factory = std::unique_ptr<MsgBase> (*)(const Poco::JSON::Object::Ptr&);

struct FactoryEntry
{
    const std::string& name;
    Factory create;
};

template <class T> std::unique_ptr<MsgBase> createAsBase(const Poco::JSON::Object::Ptr& object)
{
    return T::create(object);
}

// Every message class, in the order in which names are compared.
const std::vector<FactoryEntry>& factories()
{
    static const std::vector<FactoryEntry> entries{
        {MsgNames::BuildEnvironmentGet, &createAsBase<MsgBuildEnvironmentGet>},
        {MsgNames::BuildEnvironmentResponse, &createAsBase<MsgBuildEnvironmentResponse>},
        {MsgNames::BuildJobCacheCheck, &createAsBase<MsgBuildJobCacheCheck>},
        {MsgNames::BuildJobCacheCheckResponse, &createAsBase<MsgBuildJobCacheCheckResponse>},
        {MsgNames::BuildJobResult, &createAsBase<MsgBuildJobResult>},
        {MsgNames::BuildJobResultAck, &createAsBase<MsgBuildJobResultAck>},
        {MsgNames::BuildJobSendInputFile, &createAsBase<MsgBuildJobSendInputFile>},
        {MsgNames::BuildJobProgress, &createAsBase<MsgBuildJobProgress>},
        {MsgNames::BuildJobSubmit, &createAsBase<MsgBuildJobSubmit>},
        {MsgNames::BuildJobSubmitResponse, &createAsBase<MsgBuildJobSubmitResponse>},
        {MsgNames::BuildJobWaitForResult, &createAsBase<MsgBuildJobWaitForResult>},
        {MsgNames::BuildSessionCancel, &createAsBase<MsgBuildSessionCancel>},
        {MsgNames::ClusterInfo, &createAsBase<MsgClusterInfo>},
        {MsgNames::ClusterInfoResponse, &createAsBase<MsgClusterInfoResponse>},
        {MsgNames::Connect, &createAsBase<MsgConnect>},
        {MsgNames::ConnectResponse, &createAsBase<MsgConnectResponse>},
        {MsgNames::GetScheduledJobs, &createAsBase<MsgGetScheduledJobs>},
        {MsgNames::GetScheduledJobsResponse, &createAsBase<MsgGetScheduledJobsResponse>},
        {MsgNames::SchedulerAgentRegister, &createAsBase<MsgSchedulerAgentRegister>},
        {MsgNames::SchedulerAgentRegisterResponse, &createAsBase<MsgSchedulerAgentRegisterResponse>},
        {MsgNames::SchedulerAgentsListGet, &createAsBase<MsgSchedulerAgentsListGet>},
        {MsgNames::SchedulerAgentsListResponse, &createAsBase<MsgSchedulerAgentsListResponse>},
        {MsgNames::SchedulerAgentStatus, &createAsBase<MsgSchedulerAgentStatus>},
        {MsgNames::SchedulerAgentStatusResponse, &createAsBase<MsgSchedulerAgentStatusResponse>},
        {MsgNames::SchedulerCacheOperation, &createAsBase<MsgSchedulerCacheOperation>},
        {MsgNames::SchedulerCacheOperationResponse, &createAsBase<MsgSchedulerCacheOperationResponse>},
    };
    return entries;
}

// The start of a message text for a log line, with the cluster secret hidden
// first so that no cut can leave a part of it.
std::string excerpt(const std::string& text, std::size_t length)
{
    return redactClusterSecret(text, length);
}
} // namespace

std::unique_ptr<MsgBase> MsgCreator::create(const std::string& text)
{
    try
    {
        Poco::JSON::Object::Ptr object = MsgJson::parseObject(text);
        const std::string name = MsgJson::readValue<std::string>(object, MsgKeys::MsgName);
        for (const FactoryEntry& entry : factories())
        {
            if (entry.name == name)
                return entry.create(object);
        }
        QUARN_LOG_ERROR(UnknownNameText, name, excerpt(text, UnknownNameExcerptLength));
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR(PocoErrorText, e.code(), e.displayText(), excerpt(text, ErrorExcerptLength));
    }
    catch (const std::exception& e)
    {
        QUARN_LOG_ERROR(StdErrorText, std::string(e.what()), excerpt(text, ErrorExcerptLength));
    }
    catch (...)
    {
        QUARN_LOG_ERROR(StdErrorText, UnknownErrorText, excerpt(text, ErrorExcerptLength));
    }
    return nullptr;
}

void MsgCreator::logUnexpectedMessage(const std::string& receivedName, const std::string& expectedName)
{
    QUARN_LOG_ERROR(UnexpectedMessageText, receivedName, expectedName);
}

void MsgCreator::logInvalidMessage(const std::string& receivedName, const std::string& expectedName)
{
    QUARN_LOG_ERROR(InvalidMessageText, receivedName, expectedName);
}
} // namespace Quarn::Utils::Messages
