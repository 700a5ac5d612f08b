/*
 * Tests the scheduler identifier record: its hostname, listen address and port, and peer address
 * and port. It checks the exact JSON text the record writes and reading the record back from
 * parsed JSON. The three-argument constructor leaves the peer address empty and its port at 0.
 * fromJSON needs every key, throws on a null object and refuses a port that does not fit in
 * unsigned 32 bits.
 */
#include "utils/Build/SchedulerIdentifier.h"
#include "RecordJson.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

using Quarn::Utils::Build::SchedulerIdentifier;
using namespace Quarn::TestSupport::RecordJson;

TEST(SchedulerIdentifier, OwnIdentifierHasNoPeerAndRoundTripsThroughText)
{
    SchedulerIdentifier own("sched-1", "10.1.2.1", 5555);
    EXPECT_EQ(own.getPeerIpAddress(), "");
    EXPECT_EQ(own.getPeerIpPort(), 0u);
    // The keys come out in alphabetical order, and the empty peer is still written with port 0
    // rather than being left out.
    EXPECT_EQ(toText(own),
              "{\"hostname\":\"sched-1\",\"listen_ip_address\":\"10.1.2.1\",\"listen_ip_port\":5555,"
              "\"peer_ip_address\":\"\",\"peer_ip_port\":0}");

    SchedulerIdentifier seen("sched-1", "10.1.2.1", 5555, "10.1.2.50", 40000);
    // Going through text shows the ports survive as JSON numbers and come back as the same
    // unsigned values.
    SchedulerIdentifier read(throughText(seen));
    EXPECT_EQ(read.getHostname(), "sched-1");
    EXPECT_EQ(read.getListenIpAddress(), "10.1.2.1");
    EXPECT_EQ(read.getListenIpPort(), 5555u);
    EXPECT_EQ(read.getPeerIpAddress(), "10.1.2.50");
    EXPECT_EQ(read.getPeerIpPort(), 40000u);
}

TEST(SchedulerIdentifier, EveryKeyIsRequired)
{
    const SchedulerIdentifier seen("sched-1", "10.1.2.1", 5555, "10.1.2.50", 40000);
    for (const char* key :
         {"hostname", "listen_ip_address", "listen_ip_port", "peer_ip_address", "peer_ip_port"})
    {
        SCOPED_TRACE(key);
        // A fresh object for each key, so only the one named key is missing in each round.
        Poco::JSON::Object::Ptr object = throughText(seen);
        object->remove(key);
        SchedulerIdentifier target;
        EXPECT_THROW(target.fromJSON(object), Poco::InvalidAccessException);
    }
    SchedulerIdentifier target;
    EXPECT_THROW(target.fromJSON(nullptr), Poco::NullPointerException);
}

TEST(SchedulerIdentifier, PortOutsideUnsigned32BitsIsRejected)
{
    Poco::JSON::Object::Ptr object = throughText(SchedulerIdentifier("s", "a", 1));
    // The -1 is stored as a 64-bit integer, then written to text and parsed again, so fromJSON
    // sees it as the parser gives it.
    object->set("listen_ip_port", Poco::Int64(-1));
    SchedulerIdentifier target;
    EXPECT_THROW(target.fromJSON(parse(stringify(*object))), Poco::RangeException);
}
