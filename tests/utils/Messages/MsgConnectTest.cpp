#include "utils/Messages/MsgConnect.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "cluster_secret_key": "ABCDEFGHIJ1234567",
  "component_name": "quarn-agent",
  "info": "SchedulerClientStatus",
  "msg_name": "Connect",
  "sender_host_name": "agent-host",
  "version": {
    "hotfix": 1,
    "major": 2,
    "minor": 0,
    "revision": 3
  }
})";
} // namespace

TEST(MsgConnectTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgConnect>(Golden);
    EXPECT_EQ("Connect", message->getMsgName());
    EXPECT_EQ("agent-host", message->getSenderHostName());
    EXPECT_EQ("ABCDEFGHIJ1234567", message->getClusterSecretKey());
    EXPECT_EQ("quarn-agent", message->getComponentName());
    EXPECT_EQ("2.0.3.1", message->getVersion().toString());
    EXPECT_EQ("SchedulerClientStatus", message->getInfo());
}

TEST(MsgConnectTest, ConstructorWritesEveryField)
{
    MsgConnect message("ABCDEFGHIJ1234567", "quarn-agent", 2, 0, 3, 1, "SchedulerClientStatus");
    expectWritesGolden(message, Golden);
}

TEST(MsgConnectTest, VersionIsOptionalButComplete)
{
    auto withoutVersion = MsgConnect::create(parseObject(withoutKey(Golden, "version")));
    EXPECT_EQ("0.0.0.0", withoutVersion->getVersion().toString());

    Poco::JSON::Object::Ptr object = parseObject(Golden);
    object->getObject("version")->remove("hotfix");
    expectReadFails<MsgConnect, Poco::InvalidAccessException>(MsgJson::stringify(*object), EmptyValueText);
}

TEST(MsgConnectTest, RequiredKeys)
{
    for (const std::string key :
         {"cluster_secret_key", "component_name", "info", "msg_name", "sender_host_name"})
    {
        SCOPED_TRACE(key);
        expectReadFails<MsgConnect, Poco::InvalidAccessException>(withoutKey(Golden, key), EmptyValueText);
    }
}

TEST(MsgConnectTest, SettersReplaceFields)
{
    MsgConnect message;
    EXPECT_EQ("0.0.0.0", message.getVersion().toString());
    message.setClusterSecretKey("S");
    message.setComponentName("quarn-cl");
    message.setVersion(1, 2, 3, 4);
    message.setInfo("I");
    auto read = MsgConnect::create(parseObject(message.toString()));
    EXPECT_EQ("S", read->getClusterSecretKey());
    EXPECT_EQ("quarn-cl", read->getComponentName());
    EXPECT_EQ("1.2.3.4", read->getVersion().toString());
    EXPECT_EQ("I", read->getInfo());
}
