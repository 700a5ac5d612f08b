/*
 * Checks MsgBuildEnvironmentResponse, the answer to a build environment request. It carries the
 * Visual Studio name and version, the target architecture, a temporary work path, a response
 * status, and environment variables sent as an array of key/value objects and read into a VarMap.
 * The tests cover the reference round trip, edge cases of that array, which keys are required,
 * replacing earlier variables when a message is read again, and a not-found answer. The not-found
 * answer has status 1 and a description built from NotFoundDescriptionFormat.
 */
#include "utils/Messages/MsgBuildEnvironmentResponse.h"

#include "utils/Messages/MessageTestSupport.h"

#include <Poco/Format.h>

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
// The Path value holds backslashes and escaped quotes, so the round trip also checks string
// escaping.
const std::string Golden = R"({
  "build_vc_var_envs": [
    {"key": "INCLUDE", "value": "/opt/include;/opt/sdk/include"},
    {"key": "Path", "value": "C:\\bin;\"quoted\""},
    {"key": "VCToolsVersion", "value": "14.38.33130"}
  ],
  "msg_name": "BuildEnvironmentResponse",
  "response": {"status": 0, "status_description": ""},
  "sender_host_name": "agent-host",
  "target_architecture": "x64",
  "temporary_work_path": "/var/opt/Quarn/work-temp/",
  "visual_studio_name": "VisualStudio.17.Release",
  "visual_studio_version": "17.0"
})";
} // namespace

TEST(MsgBuildEnvironmentResponseTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgBuildEnvironmentResponse>(Golden);
    EXPECT_EQ("VisualStudio.17.Release", message->getVisualStudioName());
    EXPECT_EQ("17.0", message->getVisualStudioVersion());
    EXPECT_EQ("x64", message->getTargetArchitecture());
    EXPECT_EQ("/var/opt/Quarn/work-temp/", message->getTemporaryWorkPath());
    // The expected map holds the same three pairs as the reference array, with the JSON escapes
    // resolved.
    const MsgBuildEnvironmentResponse::VarMap expected{{"INCLUDE", "/opt/include;/opt/sdk/include"},
                                                       {"Path", "C:\\bin;\"quoted\""},
                                                       {"VCToolsVersion", "14.38.33130"}};
    EXPECT_EQ(expected, message->getBuildVcVarEnvs());

    // In this constructor the variable map comes before the temporary work path.
    MsgBuildEnvironmentResponse built("VisualStudio.17.Release", "17.0", "x64", expected,
                                      "/var/opt/Quarn/work-temp/");
    expectWritesGolden(built, Golden);
}

TEST(MsgBuildEnvironmentResponseTest, VariableArrayRules)
{
    // The array is replaced with an empty one on the parsed object, and the result is turned back
    // into text and parsed again, so reading starts from real JSON.
    Poco::JSON::Object::Ptr object = parseObject(Golden);
    object->set("build_vc_var_envs", Poco::Dynamic::Array());
    auto empty = MsgBuildEnvironmentResponse::create(parseObject(MsgJson::stringify(*object)));
    EXPECT_TRUE(empty->getBuildVcVarEnvs().empty());

    // A key that appears twice keeps only its later value, "later".
    auto repeated = MsgBuildEnvironmentResponse::create(parseObject(R"({
      "msg_name": "BuildEnvironmentResponse", "sender_host_name": "h", "target_architecture": "x64",
      "temporary_work_path": "", "visual_studio_name": "", "visual_studio_version": "",
      "build_vc_var_envs": [{"key": "A", "value": "first"}, {"key": "A", "value": "later"}]})"));
    EXPECT_EQ((MsgBuildEnvironmentResponse::VarMap{{"A", "later"}}), repeated->getBuildVcVarEnvs());

    // An entry without "value" fails as a missing value, with EmptyValueText.
    expectReadFails<MsgBuildEnvironmentResponse, Poco::InvalidAccessException>(R"({
      "msg_name": "BuildEnvironmentResponse", "sender_host_name": "h", "target_architecture": "x64",
      "temporary_work_path": "", "visual_studio_name": "", "visual_studio_version": "",
      "build_vc_var_envs": [{"key": "A"}]})",
                                                                               EmptyValueText);
    // A plain string where a key/value object is expected fails with BadCastException.
    expectReadFails<MsgBuildEnvironmentResponse, Poco::BadCastException>(R"({
      "msg_name": "BuildEnvironmentResponse", "sender_host_name": "h", "target_architecture": "x64",
      "temporary_work_path": "", "visual_studio_name": "", "visual_studio_version": "",
      "build_vc_var_envs": ["A=B"]})");
    // A null array element fails like a missing value, with the message given here.
    expectReadFails<MsgBuildEnvironmentResponse, Poco::InvalidAccessException>(
        R"({
      "msg_name": "BuildEnvironmentResponse", "sender_host_name": "h", "target_architecture": "x64",
      "temporary_work_path": "", "visual_studio_name": "", "visual_studio_version": "",
      "build_vc_var_envs": [null]})",
        "Can not extract empty value.");
}

// The four scalar fields are required, and build_vc_var_envs is kept apart from them in the second
// list.
INSTANTIATE_TEST_SUITE_P(MsgBuildEnvironmentResponse, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildEnvironmentResponse>(
                             "MsgBuildEnvironmentResponse", Golden,
                             {"visual_studio_name", "visual_studio_version", "target_architecture",
                              "temporary_work_path"},
                             {"build_vc_var_envs"})));

TEST(MsgBuildEnvironmentResponseTest, ReadingClearsEarlierVariables)
{
    // The message starts with the variable OLD. Reading the reference text replaces the whole map,
    // so OLD is gone and exactly the three reference entries remain.
    MsgBuildEnvironmentResponse message("n", "v", "x86", {{"OLD", "1"}}, "/tmp/");
    message.fromString(Golden);
    EXPECT_EQ(0u, message.getBuildVcVarEnvs().count("OLD"));
    EXPECT_EQ(3u, message.getBuildVcVarEnvs().size());
}

TEST(MsgBuildEnvironmentResponseTest, NotFoundAnswer)
{
    // This constructor takes no variable map, so the answer carries no variables.
    MsgBuildEnvironmentResponse message("VisualStudio.17.Release", "17.0", "arm64", "/tmp/");
    // StatusNotFound reads back as 1. The format takes four strings in this order: version,
    // architecture, tools version, then SDK version, as the expected description shows.
    message.setStatus(MsgBuildEnvironmentResponse::StatusNotFound,
                      Poco::format(MsgBuildEnvironmentResponse::NotFoundDescriptionFormat,
                                   std::string("17.0"), std::string("arm64"), std::string("14.38.33130"),
                                   std::string("10.0.22621.0")));
    auto read = MsgBuildEnvironmentResponse::create(parseObject(message.toString()));
    EXPECT_EQ(1u, read->getStatus());
    EXPECT_EQ("No Build Environment VCVars found for '17.0', Target Arch 'arm64', VC Tools Version "
              "'14.38.33130', Windows SDK Version '10.0.22621.0'",
              read->getStatusDescription());
    EXPECT_TRUE(read->getBuildVcVarEnvs().empty());
}
