#pragma once

#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// The server's answer to "Connect". A non-zero status names the first check that failed.
class MsgConnectResponse : public MsgBaseResponse
{
public:
    // "ConnectResponse", status 0, empty description.
    MsgConnectResponse();
    ~MsgConnectResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgConnectResponse> create(const Poco::JSON::Object::Ptr& object);

    // Status codes and descriptions that a server sets.
    static constexpr Poco::UInt32 StatusVersionMismatch = 1;
    static constexpr Poco::UInt32 StatusInvalidComponent = 2;
    static constexpr Poco::UInt32 StatusInvalidClusterSecretKey = 3;
    static inline const std::string VersionMismatchDescription{
        "Version does not match (on major.minor.revision)"};
    static inline const std::string InvalidComponentDescription{"Not a valid component"};
    static inline const std::string InvalidClusterSecretKeyDescription{"Not a valid cluster_secret_key"};
};
} // namespace Quarn::Utils::Messages
