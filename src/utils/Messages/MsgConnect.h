#pragma once

#include "utils/Messages/MsgBase.h"
#include "utils/Version.h"

namespace Quarn::Utils::Messages
{
// The handshake: a client proves that it belongs to the cluster and names the
// program and version that connects.
class MsgConnect : public MsgBase
{
public:
    // Empty strings, version 0.0.0.0.
    MsgConnect();
    MsgConnect(const std::string& clusterSecretKey, const std::string& componentName, Poco::UInt32 major,
               Poco::UInt32 minor, Poco::UInt32 revision, Poco::UInt32 hotfix, const std::string& info);
    ~MsgConnect() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgConnect> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // "cluster_secret_key", "component_name" and "info" are required; without
    // "version" the version keeps its value, with it all four numbers are required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getClusterSecretKey() const;
    virtual void setClusterSecretKey(const std::string& clusterSecretKey);
    virtual std::string getComponentName() const;
    virtual void setComponentName(const std::string& componentName);
    virtual Version getVersion() const;
    virtual void setVersion(Poco::UInt32 major, Poco::UInt32 minor, Poco::UInt32 revision,
                            Poco::UInt32 hotfix);
    virtual std::string getInfo() const;
    virtual void setInfo(const std::string& info);

private:
    std::string cluster_secret_key;
    std::string component_name;
    Version version;
    std::string info;
};
} // namespace Quarn::Utils::Messages
