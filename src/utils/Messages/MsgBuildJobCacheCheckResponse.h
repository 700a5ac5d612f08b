#pragma once

#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// A remote agent's answer to "BuildJobCacheCheck". Unlike every other answer it
// carries no "response" object: only the envelope and "cache_hit".
class MsgBuildJobCacheCheckResponse : public MsgBaseResponse
{
public:
    // No cache hit.
    MsgBuildJobCacheCheckResponse();
    ~MsgBuildJobCacheCheckResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobCacheCheckResponse> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // "cache_hit" is required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual bool getCacheHit() const;
    virtual void setCacheHit(bool cacheHit);

private:
    bool cache_hit = false;
};
} // namespace Quarn::Utils::Messages
