/*
 * Decides which message class a received text becomes, and refuses texts before the JSON library
 * spends memory on them. One static table pairs each message name with a factory and a length
 * limit; maxLengthOf and maxMessageLength answer from it. create runs a JsonPreScan, checks the
 * text's length against the limit for the name that the scan found, parses, and then walks the
 * same table for the name read from the parsed object. Every failure, including any exception,
 * ends in one error line and a null result, and the excerpt helpers redact and escape the peer's
 * text before it is logged.
 */
#include "utils/Messages/MsgCreator.h"

#include "utils/LogRedaction.h"

#include "utils/Logging.h"
#include "utils/Messages/JsonPreScan.h"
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
#include "utils/Messages/MsgTexts.h"
#include "utils/PeerText.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <exception>
#include <vector>

#include <algorithm>

namespace Quarn::Utils::Messages
{
namespace
{
// These are the format strings for QUARN_LOG_ERROR, filled in by create and by the two log helpers
// at the end.
constexpr const char* UnknownNameText = "Error when parsing message. Unknown 'msg_name' of '%s' in msg '%s'";
constexpr const char* PocoErrorText = "Error when parsing message to JSON '%d', '%s', msg='%s...'";
constexpr const char* StdErrorText = "Error when parsing message to JSON '%s', msg='%s...'";
const std::string UnknownErrorText{"unknown exception"};
constexpr const char* UnexpectedMessageText = "Received unexpected Msg of Name : %s. Expecting '%s'";
constexpr const char* InvalidMessageText = "Received invalid Msg of Name '%s'. Expecting '%s'";

// How much of a message text the error lines show.
constexpr std::size_t UnknownNameExcerptLength = 400;
// A parse error shows 50 characters of the text, while an unknown name, where the JSON did parse,
// shows 400.
constexpr std::size_t ErrorExcerptLength = 50;

using Factory = std::unique_ptr<MsgBase> (*)(const Poco::JSON::Object::Ptr&);

// Each row of the table holds a name, the factory for that name and the row's length limit.
struct FactoryEntry
{
    // This is a reference to the MsgNames string itself, so that string must outlive the static
    // table.
    const std::string& name;
    Factory create;
    // The longest text of the kind: what it carries, with room to spare.
    std::size_t maxLength;
};

// The lengths the kinds are given: a few fields; lists of environment values,
// options or agents; a compiler's output or a cluster's listing.
constexpr std::size_t kSmall = 64 * 1024;
// kListing is 2 * 1024 * 1024 = 2,097,152 bytes, kSmall is 65,536 bytes and kLarge is 8,388,608
// bytes.
constexpr std::size_t kListing = 2 * 1024 * 1024;
constexpr std::size_t kLarge = 8 * 1024 * 1024;

// Adapts each class's create, which returns unique_ptr<T>, to the shared Factory signature that
// returns unique_ptr<MsgBase>, so one pointer type fits every row.
template <class T> std::unique_ptr<MsgBase> createAsBase(const Poco::JSON::Object::Ptr& object)
{
    return T::create(object);
}

// Every message class, in the order in which names are compared.
const std::vector<FactoryEntry>& factories()
{
    // The table is built once, on the first call. Lookups take the first row whose name matches,
    // so if two rows had the same name, the later one would never be used.
    static const std::vector<FactoryEntry> entries{
        {MsgNames::BuildEnvironmentGet, &createAsBase<MsgBuildEnvironmentGet>, kSmall},
        {MsgNames::BuildEnvironmentResponse, &createAsBase<MsgBuildEnvironmentResponse>, kListing},
        {MsgNames::BuildJobCacheCheck, &createAsBase<MsgBuildJobCacheCheck>, kListing},
        {MsgNames::BuildJobCacheCheckResponse, &createAsBase<MsgBuildJobCacheCheckResponse>, kSmall},
        {MsgNames::BuildJobResult, &createAsBase<MsgBuildJobResult>, kLarge},
        {MsgNames::BuildJobResultAck, &createAsBase<MsgBuildJobResultAck>, kSmall},
        {MsgNames::BuildJobSendInputFile, &createAsBase<MsgBuildJobSendInputFile>, kSmall},
        {MsgNames::BuildJobProgress, &createAsBase<MsgBuildJobProgress>, kSmall},
        {MsgNames::BuildJobSubmit, &createAsBase<MsgBuildJobSubmit>, kListing},
        {MsgNames::BuildJobSubmitResponse, &createAsBase<MsgBuildJobSubmitResponse>, kSmall},
        {MsgNames::BuildJobWaitForResult, &createAsBase<MsgBuildJobWaitForResult>, kSmall},
        {MsgNames::BuildSessionCancel, &createAsBase<MsgBuildSessionCancel>, kSmall},
        {MsgNames::ClusterInfo, &createAsBase<MsgClusterInfo>, kSmall},
        {MsgNames::ClusterInfoResponse, &createAsBase<MsgClusterInfoResponse>, kSmall},
        {MsgNames::Connect, &createAsBase<MsgConnect>, kSmall},
        {MsgNames::ConnectResponse, &createAsBase<MsgConnectResponse>, kSmall},
        {MsgNames::GetScheduledJobs, &createAsBase<MsgGetScheduledJobs>, kSmall},
        {MsgNames::GetScheduledJobsResponse, &createAsBase<MsgGetScheduledJobsResponse>, kListing},
        {MsgNames::SchedulerAgentRegister, &createAsBase<MsgSchedulerAgentRegister>, kSmall},
        {MsgNames::SchedulerAgentRegisterResponse, &createAsBase<MsgSchedulerAgentRegisterResponse>, kSmall},
        {MsgNames::SchedulerAgentsListGet, &createAsBase<MsgSchedulerAgentsListGet>, kSmall},
        {MsgNames::SchedulerAgentsListResponse, &createAsBase<MsgSchedulerAgentsListResponse>, kLarge},
        {MsgNames::SchedulerAgentStatus, &createAsBase<MsgSchedulerAgentStatus>, kListing},
        {MsgNames::SchedulerAgentStatusResponse, &createAsBase<MsgSchedulerAgentStatusResponse>, kSmall},
        {MsgNames::SchedulerCacheOperation, &createAsBase<MsgSchedulerCacheOperation>, kSmall},
        {MsgNames::SchedulerCacheOperationResponse, &createAsBase<MsgSchedulerCacheOperationResponse>,
         kSmall},
    };
    return entries;
}

// The start of a message text for a log line, with the cluster secret hidden
// first so that no cut can leave a part of it, escaped: the text is the peer's.
std::string excerpt(const std::string& text, std::size_t length)
{
    return escapedForLog(redactClusterSecret(text, length), length);
}

// A parse error's text, which may quote the peer's text.
std::string errorText(const std::string& text)
{
    return loggedExceptionText(text, ExceptionTextOrigin::MayHoldPeerText);
}
} // namespace

// This is a linear search. An unknown or empty name gives 0, which create treats as "no length
// check".
std::size_t MsgCreator::maxLengthOf(const std::string& name)
{
    for (const FactoryEntry& entry : factories())
        if (entry.name == name)
            return entry.maxLength;
    return 0;
}

// With the rows above, this is kLarge (8,388,608), and it rises only if a row is given a larger
// limit.
std::size_t MsgCreator::maxMessageLength()
{
    std::size_t longest = 0;
    for (const FactoryEntry& entry : factories())
        longest = std::max(longest, entry.maxLength);
    return longest;
}

std::unique_ptr<MsgBase> MsgCreator::create(const std::string& text)
{
    // Everything is inside the try, so an exception from the scan, the parser or a factory ends in
    // a log line and a null result.
    try
    {
        // Looked at before the JSON library spends memory on it.
        const JsonPreScan scan(text, MsgKeys::MsgName);
        // An empty reason means that the scan accepted the text.
        std::string refusal = scan.why();
        const std::size_t limit = maxLengthOf(scan.name());
        // The length check applies only when the scan passed and the name is known. A 70,000-byte
        // ClusterInfo text exceeds kSmall (65,536) and is refused here, while the same length
        // under an unknown name passes and is dropped further down as unknown.
        if (refusal.empty() && limit > 0 && text.size() > limit)
            refusal = Poco::format(std::string(MsgTexts::MessageTooLong), scan.name(), text.size(), limit);
        if (!refusal.empty())
        {
            // Only the text's size and the reason are logged, not the text itself.
            QUARN_LOG_ERROR(MsgTexts::MessageRefused, text.size(), refusal);
            return nullptr;
        }
        // parseObject runs the same scan again before it parses, and it throws on any JSON error.
        Poco::JSON::Object::Ptr object = MsgJson::parseObject(text);
        // A missing "msg_name" throws here and is caught below.
        const std::string name = MsgJson::readValue<std::string>(object, MsgKeys::MsgName);
        for (const FactoryEntry& entry : factories())
        {
            // The comparison is exact and case-sensitive. The factory's own exceptions are caught
            // by the handlers below as well.
            if (entry.name == name)
                return entry.create(object);
        }
        // This is reached only when no row matched. The name is escaped because it comes from the
        // peer.
        QUARN_LOG_ERROR(UnknownNameText, escapedForLog(name), excerpt(text, UnknownNameExcerptLength));
    }
    catch (const Poco::Exception& e)
    {
        // e.code() is Poco's numeric error code. The display text goes through errorText because
        // it may quote the peer's text.
        QUARN_LOG_ERROR(PocoErrorText, e.code(), errorText(e.displayText()),
                        excerpt(text, ErrorExcerptLength));
    }
    catch (const std::exception& e)
    {
        QUARN_LOG_ERROR(StdErrorText, errorText(e.what()), excerpt(text, ErrorExcerptLength));
    }
    catch (...)
    {
        // An exception of unknown type carries no text, so a fixed text is logged in its place.
        QUARN_LOG_ERROR(StdErrorText, UnknownErrorText, excerpt(text, ErrorExcerptLength));
    }
    // Every failure above that was logged ends here.
    return nullptr;
}

void MsgCreator::logUnexpectedMessage(const std::string& receivedName, const std::string& expectedName)
{
    // createAs calls this when the parsed name differs from T's name.
    QUARN_LOG_ERROR(UnexpectedMessageText, receivedName, expectedName);
}

void MsgCreator::logInvalidMessage(const std::string& receivedName, const std::string& expectedName)
{
    // createAs calls this when the name matched but the object is not a T.
    QUARN_LOG_ERROR(InvalidMessageText, receivedName, expectedName);
}
} // namespace Quarn::Utils::Messages
