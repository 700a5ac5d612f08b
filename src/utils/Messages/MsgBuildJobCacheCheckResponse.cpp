/*
 * The cache-check answer writes and reads only the envelope and the boolean "cache_hit". It goes
 * through envelopeToJSON and envelopeFromJSON, so the base's "response" object is never written
 * and never read. Status and description therefore never travel with this message.
 */
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildJobCacheCheckResponse::MsgBuildJobCacheCheckResponse()
    : MsgBaseResponse(MsgNames::BuildJobCacheCheckResponse, 0, std::string())
{
}

MsgBuildJobCacheCheckResponse::~MsgBuildJobCacheCheckResponse() = default;

const std::string& MsgBuildJobCacheCheckResponse::messageName()
{
    return MsgNames::BuildJobCacheCheckResponse;
}

std::unique_ptr<MsgBuildJobCacheCheckResponse>
MsgBuildJobCacheCheckResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildJobCacheCheckResponse>(object);
}

void MsgBuildJobCacheCheckResponse::toJSON(Poco::JSON::Object& object) const
{
    // Calling MsgBaseResponse::toJSON here would also write a "response" object, which this answer
    // does not carry.
    envelopeToJSON(object);
    object.set(MsgKeys::CacheHit, cache_hit);
}

void MsgBuildJobCacheCheckResponse::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    // Any "response" object in the text is ignored, so status and description keep their current
    // values.
    envelopeFromJSON(object);
    // A text without "cache_hit" fails the read.
    cache_hit = MsgJson::readValue<bool>(object, MsgKeys::CacheHit);
}

bool MsgBuildJobCacheCheckResponse::getCacheHit() const
{
    return cache_hit;
}

void MsgBuildJobCacheCheckResponse::setCacheHit(bool cacheHit)
{
    cache_hit = cacheHit;
}
} // namespace Quarn::Utils::Messages
