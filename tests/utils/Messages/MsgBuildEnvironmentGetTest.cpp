/*
 * Checks MsgBuildEnvironmentGet, the request that names a Visual Studio install, its version, the
 * target architecture, the VC tools version and the Windows SDK version. A reference text is read,
 * compared and written again through the shared round-trip helpers. A constructed message must
 * write the same text, and the shared suite checks that every field is required.
 */
#include "utils/Messages/MsgBuildEnvironmentGet.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "msg_name": "BuildEnvironmentGet",
  "sender_host_name": "hook-host",
  "target_architecture": "x64",
  "vc_tools_version": "14.38.33130",
  "visual_studio_name": "VisualStudio.17.Release",
  "visual_studio_version": "17.0",
  "windows_sdk_version": "10.0.22621.0"
})";
} // namespace

TEST(MsgBuildEnvironmentGetTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgBuildEnvironmentGet>(Golden);
    EXPECT_EQ("VisualStudio.17.Release", message->getVisualStudioName());
    EXPECT_EQ("17.0", message->getVisualStudioVersion());
    EXPECT_EQ("x64", message->getTargetArchitecture());
    EXPECT_EQ("14.38.33130", message->getVcToolsVersion());
    EXPECT_EQ("10.0.22621.0", message->getWindowsSdkVersion());

    // The constructor order is name, Visual Studio version, architecture, tools version, then SDK
    // version. This differs from the key order in the reference text, so a swapped argument would
    // show here.
    MsgBuildEnvironmentGet built("VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0");
    expectWritesGolden(built, Golden);
}

// All five fields are listed as required, and none are optional.
INSTANTIATE_TEST_SUITE_P(MsgBuildEnvironmentGet, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildEnvironmentGet>(
                             "MsgBuildEnvironmentGet", Golden,
                             {"visual_studio_name", "visual_studio_version", "target_architecture",
                              "vc_tools_version", "windows_sdk_version"})));
