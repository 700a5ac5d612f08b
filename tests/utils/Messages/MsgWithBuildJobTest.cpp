#include "utils/Messages/MsgWithBuildJob.h"

#include "utils/Messages/GoldenFragments.h"
#include "utils/Messages/MessageTestSupport.h"
#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgCreator.h"

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string JobUuid = "0b7e1d7c-1111-4000-8000-00000000000a";

std::string golden(const std::string& name)
{
    return R"({"build_job": )" + buildJobJson(JobUuid) + R"(, "msg_name": ")" + name +
           R"(", "sender_host_name": "agent-host"})";
}

// Both job messages follow the same rules under their own names.
template <class T> void expectJobMessageRules()
{
    SCOPED_TRACE(T::messageName());
    const std::string text = golden(T::messageName());
    auto message = expectGoldenRoundTrip<T>(text);
    ASSERT_NE(nullptr, message->getBuildJob());
    EXPECT_EQ(JobUuid, message->getBuildJob()->getUuid());
    EXPECT_EQ("src/main.cpp", message->getBuildJob()->getCppFile());
    EXPECT_EQ(3u, message->getBuildJob()->getClExeArgs().size());
    EXPECT_EQ(AgentUuid, message->getBuildJob()->getInitiatingAgent().getUuid());

    // A sender's job is shared, not copied, and written as it is.
    T sent(message->getBuildJob());
    EXPECT_EQ(message->getBuildJob(), sent.getBuildJob());
    expectWritesGolden(sent, text);

    // Without "build_job" the message holds no job; a null job travels as {}.
    EXPECT_EQ(nullptr, T::create(parseObject(withoutKey(text, "build_job")))->getBuildJob());
    T empty;
    EXPECT_EQ(0u, parseObject(empty.toString())->getObject("build_job")->size());
    // ... and that text reads back as a message without a job.
    std::unique_ptr<MsgBase> readBack = MsgCreator::create(empty.toString());
    ASSERT_NE(nullptr, readBack);
    EXPECT_EQ(nullptr, dynamic_cast<T&>(*readBack).getBuildJob());

    // Reading drops the job held before; its other holders keep it.
    Build::BuildJobPtr held = std::make_shared<Build::BuildJob>();
    T reused(held);
    reused.fromString(withoutKey(text, "build_job"));
    EXPECT_EQ(nullptr, reused.getBuildJob());
    EXPECT_EQ(1, held.use_count());

    // The job's own reading errors pass on.
    Poco::JSON::Object::Ptr object = parseObject(text);
    object->getObject("build_job")->remove("build_job_items");
    expectReadFails<T, Poco::NullPointerException>(MsgJson::stringify(*object));
}
} // namespace

TEST(MsgWithBuildJobTest, CacheCheckAndSubmitCarryOneJob)
{
    expectJobMessageRules<MsgBuildJobCacheCheck>();
    expectJobMessageRules<MsgBuildJobSubmit>();
}
