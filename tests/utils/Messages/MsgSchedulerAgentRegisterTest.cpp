/*
 * Checks how an agent registration reads and writes its build environments. Golden is the
 * reference text; read builds a message from text, and withEnvironments swaps only the
 * build_environments array into Golden, so each failure case changes one thing. The tests cover
 * the round trip, writing from a constructed message, which keys are required, malformed and
 * repeated environment arrays, and a cap on architecture, tools and SDK combinations summed over
 * all environments.
 */
#include "utils/Messages/MsgSchedulerAgentRegister.h"

#include "utils/Build/BuildEnvironment.h"
#include "utils/Messages/GoldenFragments.h"
#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
// Keys are in alphabetical order at each level; the agent identifier is spliced in from the shared
// fragment, so the identifier built in SenderSharesItsEnvironments must hold the same fields.
const std::string Golden = R"({
  "agent_identifier": )" + AgentIdentifierJson +
                           R"(,
  "build_environments": [
    {
      "target_architectures": ["x64", "x86"],
      "vc_tools_versions": ["14.38.33130"],
      "visual_studio_name": "VisualStudio.17.Release",
      "visual_studio_version": "17.0",
      "vswhere_properties": [
        {"key": "installationPath", "value": "/opt/Microsoft Visual Studio/2022/BuildTools"},
        {"key": "instanceId", "value": "a1b2c3d4"}
      ],
      "windows_sdk_versions": ["10.0.19041.0", "10.0.22621.0"]
    }
  ],
  "connection_type": "SchedulerClientStatus",
  "msg_name": "SchedulerAgentRegister",
  "number_build_slots": 8,
  "sender_host_name": "agent-host"
})";

std::unique_ptr<MsgSchedulerAgentRegister> read(const std::string& text)
{
    return MsgSchedulerAgentRegister::create(parseObject(text));
}

// Keeps the other keys of Golden, puts the given array text in place of build_environments, and
// writes the whole object back out as text for read.
std::string withEnvironments(const std::string& environments)
{
    Poco::JSON::Object::Ptr object = parseObject(Golden);
    object->set("build_environments", parseInTextOrder(environments));
    return MsgJson::stringify(*object);
}
} // namespace

TEST(MsgSchedulerAgentRegisterTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgSchedulerAgentRegister>(Golden);
    EXPECT_EQ(AgentUuid, message->getAgentIdentifier().getUuid());
    EXPECT_EQ(MsgSchedulerAgentRegister::StatusConnection, message->getConnectionType());
    EXPECT_EQ(8u, message->getNumberBuildSlots());

    // The map is keyed by visual_studio_name, which is why the lookup below uses that string.
    Build::BuildEnvironmentMap environments = message->getBuildEnvironments();
    ASSERT_EQ(1u, environments.size());
    const Build::BuildEnvironment& environment = *environments.at("VisualStudio.17.Release");
    EXPECT_EQ("17.0", environment.getVersion());
    EXPECT_EQ("a1b2c3d4", environment.getVswhereProperty("instanceId"));
    // Two architectures, one tools version and two SDK versions: four combinations,
    // each holding only the variable that names the compiler.
    for (const std::string architecture : {"x64", "x86"})
        for (const std::string sdk : {"10.0.19041.0", "10.0.22621.0"})
        {
            // For each combination the golden registers, getVCVars fills the map and returns true.
            Build::VCVarsMap variables;
            ASSERT_TRUE(environment.getVCVars(architecture, "14.38.33130", sdk, variables));
            // Golden carries no compiler path, and the variable arrives with an empty value.
            EXPECT_EQ((Build::VCVarsMap{{"QUARN_CL_EXE_FILENAME_PATH", ""}}), variables);
        }
}

TEST(MsgSchedulerAgentRegisterTest, SenderSharesItsEnvironments)
{
    auto environment = std::make_shared<Build::BuildEnvironment>(
        "VisualStudio.17.Release", "17.0",
        std::map<std::string, std::string>{
            {"installationPath", "/opt/Microsoft Visual Studio/2022/BuildTools"},
            {"instanceId", "a1b2c3d4"}});
    // Architectures and SDKs are added in the reverse of Golden's order, yet the written text must
    // still equal Golden, so the writer orders them itself: x64 before x86, 10.0.19041.0 before
    // 10.0.22621.0.
    for (const std::string architecture : {"x86", "x64"})
        for (const std::string sdk : {"10.0.22621.0", "10.0.19041.0"})
            environment->addDimensions(architecture, "14.38.33130", sdk);
    AgentIdentifier identifier("agent-host", "10.0.0.5", 5556, "10.0.0.5", 40001, AgentUuid);
    MsgSchedulerAgentRegister message(identifier, "SchedulerClientStatus", 8,
                                      {{environment->getName(), environment}});
    expectWritesGolden(message, Golden);
    // Comparing shared pointers checks identity: the message keeps the very environment object it
    // was given rather than a copy.
    EXPECT_EQ(environment, message.getBuildEnvironments().at("VisualStudio.17.Release"));
}

// Without connection_type or number_build_slots the read fails with the empty-value text; without
// build_environments it fails with a null-pointer exception. agent_identifier is absent from the
// row because it may be left out, as EnvironmentArrayRules shows.
INSTANTIATE_TEST_SUITE_P(MsgSchedulerAgentRegister, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgSchedulerAgentRegister>(
                             "MsgSchedulerAgentRegister", Golden, {"connection_type", "number_build_slots"},
                             {"build_environments"})));

TEST(MsgSchedulerAgentRegisterTest, EnvironmentArrayRules)
{
    // An empty array is accepted and yields no environments.
    EXPECT_TRUE(read(withEnvironments("[]"))->getBuildEnvironments().empty());
    // A missing agent_identifier is not an error; the identifier is left with an empty uuid.
    auto withoutIdentifier = read(withoutKey(Golden, "agent_identifier"));
    EXPECT_EQ("", withoutIdentifier->getAgentIdentifier().getUuid());
    // Holds the environment keys except vswhere_properties, so the failure below comes from that
    // one missing array.
    const std::string complete = R"("visual_studio_name": "VS", "visual_studio_version": "17.0",
        "target_architectures": ["x64"], "vc_tools_versions": ["1.2.3"], "windows_sdk_versions": ["1.2.3.4"])";
    // A missing vswhere_properties array gives a null-pointer exception, as a missing required
    // array does at the top level.
    expectReadFails<MsgSchedulerAgentRegister, Poco::NullPointerException>(
        withEnvironments("[{" + complete + "}]"));
    // A null element fails with the empty-value message, quoted here in full.
    expectReadFails<MsgSchedulerAgentRegister, Poco::InvalidAccessException>(withEnvironments("[null]"),
                                                                             "Can not extract empty value.");
    // A string where an environment object belongs gives a bad-cast exception.
    expectReadFails<MsgSchedulerAgentRegister, Poco::BadCastException>(withEnvironments(R"(["VS"])"));
    // An entry lacking visual_studio_name fails as an absent required value even though its arrays
    // are present.
    expectReadFails<MsgSchedulerAgentRegister, Poco::InvalidAccessException>(
        withEnvironments(
            R"([{"visual_studio_version": "17.0", "target_architectures": [], "vc_tools_versions": [],
            "windows_sdk_versions": [], "vswhere_properties": []}])"),
        EmptyValueText);
}

TEST(MsgSchedulerAgentRegisterTest, RepeatedNamesAndPropertiesKeepTheLater)
{
    // Both entries are named VS, and the first also lists x86 twice, which must not fail the read.
    auto message = read(withEnvironments(R"([
      {"visual_studio_name": "VS", "visual_studio_version": "16.0", "target_architectures": ["x86", "x86"],
       "vc_tools_versions": [], "windows_sdk_versions": [], "vswhere_properties": []},
      {"visual_studio_name": "VS", "visual_studio_version": "17.0", "target_architectures": ["x64"],
       "vc_tools_versions": ["14.38.33130"], "windows_sdk_versions": ["10.0.22621.0"],
       "vswhere_properties": [{"key": "instanceId", "value": "first"}, {"key": "instanceId", "value": "later"}]}
    ])"));
    // The second VS entry replaces the first rather than adding to it, and its version 17.0 shows
    // the later one survived.
    ASSERT_EQ(1u, message->getBuildEnvironments().size());
    const Build::BuildEnvironment& environment = *message->getBuildEnvironments().at("VS");
    EXPECT_EQ("17.0", environment.getVersion());
    // Within one entry, a repeated vswhere key also keeps its last value.
    EXPECT_EQ("later", environment.getVswhereProperty("instanceId"));
}

TEST(MsgSchedulerAgentRegisterTest, RefusesAnExplosionOfCombinations)
{
    // Builds a JSON array of count strings: versions(3) gives ["0", "1", "2"] and versions(0)
    // gives [].
    auto versions = [](int count)
    {
        std::string list = "[";
        for (int i = 0; i < count; ++i)
            list += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
        return list + "]";
    };
    // One environment entry whose three arrays have the given lengths, so it holds architectures x
    // tools x sdks combinations.
    auto environment = [&versions](const std::string& name, int architectures, int tools, int sdks)
    {
        return R"({"visual_studio_name": ")" + name +
               R"(", "visual_studio_version": "17.0", "target_architectures": )" + versions(architectures) +
               R"(, "vc_tools_versions": )" + versions(tools) + R"(, "windows_sdk_versions": )" +
               versions(sdks) + R"(, "vswhere_properties": []})";
    };
    // 16 x 16 x 16 = 4096 combinations in all is the most a registration may hold.
    auto largest =
        read(withEnvironments("[" + environment("A", 16, 16, 8) + ", " + environment("B", 16, 16, 8) + "]"));
    // A and B each hold 16 x 16 x 8 = 2048 combinations, 4096 together, exactly at the limit, and
    // both are kept.
    EXPECT_EQ(2u, largest->getBuildEnvironments().size());
    // 100 x 100 x 100 = 1,000,000 combinations in a single environment is refused with a range
    // exception.
    expectReadFails<MsgSchedulerAgentRegister, Poco::RangeException>(
        withEnvironments("[" + environment("A", 100, 100, 100) + "]"));
    // One combination more, 4096 + 1 = 4097, is refused although each environment alone is within
    // bounds, so the limit applies to the sum over environments.
    expectReadFails<MsgSchedulerAgentRegister, Poco::RangeException>(
        withEnvironments("[" + environment("A", 16, 16, 8) + ", " + environment("B", 16, 16, 8) + ", " +
                         environment("C", 1, 1, 1) + "]"));
}
