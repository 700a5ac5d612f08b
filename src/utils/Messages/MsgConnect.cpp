/*
 * Writes and reads the handshake message's own fields as JSON, on top of the base fields that
 * MsgBase handles. toJSON puts the version's four numbers in a nested object, and fromJSON reads
 * that object only when it is present, so a message without it leaves the version as the receiving
 * object already held it. create hands a parsed object to createMessage, and the getters and
 * setters work on plain copies of the fields.
 */
#include "utils/Messages/MsgConnect.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgConnect::MsgConnect() : MsgBase(MsgNames::Connect) {}

MsgConnect::MsgConnect(const std::string& clusterSecretKey, const std::string& componentName,
                       Poco::UInt32 major, Poco::UInt32 minor, Poco::UInt32 revision, Poco::UInt32 hotfix,
                       const std::string& infoValue)
    : MsgBase(MsgNames::Connect), cluster_secret_key(clusterSecretKey), component_name(componentName),
      version(major, minor, revision, hotfix), info(infoValue)
{
}

MsgConnect::~MsgConnect() = default;

const std::string& MsgConnect::messageName()
{
    return MsgNames::Connect;
}

std::unique_ptr<MsgConnect> MsgConnect::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgConnect>(object);
}

void MsgConnect::toJSON(Poco::JSON::Object& object) const
{
    // The base fields go in first, and the keys set below are added to the same object.
    MsgBase::toJSON(object);
    object.set(MsgKeys::ClusterSecretKey, cluster_secret_key);
    object.set(MsgKeys::ComponentName, component_name);
    MsgJson::setObject(object, MsgKeys::Version,
                       [this](Poco::JSON::Object& versionObject)
                       {
                           versionObject.set(MsgKeys::Major, version.major);
                           versionObject.set(MsgKeys::Minor, version.minor);
                           versionObject.set(MsgKeys::Revision, version.revision);
                           versionObject.set(MsgKeys::Hotfix, version.hotfix);
                       });
    object.set(MsgKeys::Info, info);
}

void MsgConnect::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    // The base fields are read first, so a failure there throws before any field of this class
    // changes.
    MsgBase::fromJSON(object);
    cluster_secret_key = MsgJson::readValue<std::string>(object, MsgKeys::ClusterSecretKey);
    component_name = MsgJson::readValue<std::string>(object, MsgKeys::ComponentName);
    Poco::JSON::Object::Ptr versionObject = MsgJson::optionalObject(object, MsgKeys::Version);
    if (!versionObject.isNull())
    {
        // Once the object exists, each number is required, and a missing one throws after the key
        // and name above have already been overwritten.
        version.major = MsgJson::readValue<Poco::UInt32>(versionObject, MsgKeys::Major);
        version.minor = MsgJson::readValue<Poco::UInt32>(versionObject, MsgKeys::Minor);
        version.revision = MsgJson::readValue<Poco::UInt32>(versionObject, MsgKeys::Revision);
        version.hotfix = MsgJson::readValue<Poco::UInt32>(versionObject, MsgKeys::Hotfix);
    }
    // This is read last, so a missing "info" throws with every field above already replaced.
    info = MsgJson::readValue<std::string>(object, MsgKeys::Info);
}

std::string MsgConnect::getClusterSecretKey() const
{
    return cluster_secret_key;
}

void MsgConnect::setClusterSecretKey(const std::string& clusterSecretKey)
{
    cluster_secret_key = clusterSecretKey;
}

std::string MsgConnect::getComponentName() const
{
    return component_name;
}

void MsgConnect::setComponentName(const std::string& componentName)
{
    component_name = componentName;
}

Version MsgConnect::getVersion() const
{
    return version;
}

void MsgConnect::setVersion(Poco::UInt32 major, Poco::UInt32 minor, Poco::UInt32 revision,
                            Poco::UInt32 hotfix)
{
    // All four numbers are replaced together, and no setter changes a single part.
    version = Version(major, minor, revision, hotfix);
}

std::string MsgConnect::getInfo() const
{
    return info;
}

void MsgConnect::setInfo(const std::string& value)
{
    info = value;
}
} // namespace Quarn::Utils::Messages
