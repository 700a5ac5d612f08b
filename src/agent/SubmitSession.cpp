/*
 * Recognises in raw message text a BuildJobSubmit whose job carries a session that is not UUID
 * text. It parses the JSON itself so that such a job can still be answered with a refusal.
 */
#include "agent/SubmitSession.h"

#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

namespace Quarn::Agent
{
namespace
{
// The key's value when it is a text; empty otherwise.
std::string textAt(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    const Poco::Dynamic::Var value = object->get(key);
    return value.isString() ? value.extract<std::string>() : std::string();
}
} // namespace

std::optional<SubmitWithBadSession> findSubmitWithBadSession(const std::string& text)
{
    namespace Keys = Utils::Build::BuildJobText;
    try
    {
        // Parsed within the bounds of every message text.
        const Poco::JSON::Object::Ptr message = Utils::Messages::MsgJson::parseObject(text);
        // Any other message, or one whose name is not a text, is not this case.
        if (textAt(message, Utils::Messages::MsgKeys::MsgName) != Utils::Messages::MsgNames::BuildJobSubmit)
            return std::nullopt;
        const Poco::JSON::Object::Ptr job = message->getObject(Utils::Messages::MsgKeys::BuildJob);
        if (job.isNull())
            return std::nullopt;
        SubmitWithBadSession found{textAt(job, Keys::KEY_CPP_FILE), textAt(job, Keys::KEY_SESSION_UUID)};
        // An empty session or valid UUID text is left to the usual path; only non-empty text that
        // fails isUuidText is reported.
        if (found.sessionUuid.empty() || Utils::Build::isUuidText(found.sessionUuid))
            return std::nullopt;
        return found;
    }
    catch (const Poco::Exception&)
    {
        // A Poco exception from parsing or reading the message counts as no match, so malformed
        // text never reaches the caller as an error.
        return std::nullopt;
    }
}
} // namespace Quarn::Agent
