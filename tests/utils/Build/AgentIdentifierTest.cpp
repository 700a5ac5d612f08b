/*
 * Tests AgentIdentifier's JSON reading and writing and its lookup key. The fields table pairs each
 * JSON key, in the order fromJSON reads them, with a getter that gives the value as text. That
 * lets one loop compare all six fields and check which of them a failed read had already changed.
 * The RecordJson helpers supply the JSON objects and texts the tests compare.
 */
#include "utils/Build/AgentIdentifier.h"
#include "RecordJson.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Quarn::Utils::AgentIdentifier;
using namespace Quarn::TestSupport::RecordJson;

namespace
{
AgentIdentifier sample()
{
    // All six values differ from the defaults and from the targets used below, so any field that
    // moves shows up. Its key starts equal to the uuid.
    return AgentIdentifier("build-07", "10.1.2.7", 5556, "10.1.2.99", 49152,
                           "0b5e7a52-6f7e-4a39-9d0c-3c1f2a1b4c5d");
}

// The six JSON keys in read order, with the field each fills.
struct Field
{
    std::string key;
    // Ports go through std::to_string, so every getter returns a string and one comparison fits
    // all fields.
    std::function<std::string(const AgentIdentifier&)> get;
};

const std::vector<Field>& fields()
{
    // Built once on first use. MissingKeyFailsAfterTakingTheKeysBeforeIt relies on this order
    // matching the order fromJSON reads the keys.
    static const std::vector<Field> table = {
        {"hostname", [](const AgentIdentifier& a) { return a.getHostname(); }},
        {"listen_ip_address", [](const AgentIdentifier& a) { return a.getListenIpAddress(); }},
        {"listen_ip_port", [](const AgentIdentifier& a) { return std::to_string(a.getListenIpPort()); }},
        {"peer_ip_address", [](const AgentIdentifier& a) { return a.getPeerIpAddress(); }},
        {"peer_ip_port", [](const AgentIdentifier& a) { return std::to_string(a.getPeerIpPort()); }},
        {"uuid", [](const AgentIdentifier& a) { return a.getUuid(); }},
    };
    return table;
}
} // namespace

// Even after setKey the key is not written. Ports are written as the number 0, strings as "".
TEST(AgentIdentifier, DefaultWritesSixEmptyKeysAndNeverTheKey)
{
    AgentIdentifier identifier;
    identifier.setKey("lookup-name");
    Poco::JSON::Object::Ptr object = throughText(identifier);
    EXPECT_EQ(object->size(), 6u);
    EXPECT_FALSE(object->has("key"));
    EXPECT_EQ(stringify(*object), "{\"hostname\":\"\",\"listen_ip_address\":\"\",\"listen_ip_port\":0,"
                                  "\"peer_ip_address\":\"\",\"peer_ip_port\":0,\"uuid\":\"\"}");
}

TEST(AgentIdentifier, RoundTripThroughTextKeepsEveryFieldAndSetsKeyToUuid)
{
    AgentIdentifier written = sample();
    AgentIdentifier read;
    // A key set beforehand is replaced by the uuid read, not kept.
    read.setKey("stale key");
    read.fromJSON(throughText(written));
    for (const Field& field : fields())
        EXPECT_EQ(field.get(read), field.get(written)) << field.key;
    EXPECT_EQ(read.getKey(), written.getUuid());

    AgentIdentifier constructed(throughText(written));
    EXPECT_EQ(toText(constructed), toText(written));
    EXPECT_EQ(constructed.getKey(), written.getUuid());
}

TEST(AgentIdentifier, MissingKeyFailsAfterTakingTheKeysBeforeIt)
{
    const AgentIdentifier incoming = sample();
    // Each key is removed in turn. Fields before it in read order then hold the incoming values,
    // and it and the later fields keep the old ones. For example, with listen_ip_port missing, the
    // hostname and listen address come from incoming and the other four stay as before. The key
    // stays "old-key" in every case, so it is only set after all reads succeed.
    for (size_t missing = 0; missing < fields().size(); ++missing)
    {
        SCOPED_TRACE(fields()[missing].key);
        Poco::JSON::Object::Ptr object = throughText(incoming);
        object->remove(fields()[missing].key);

        AgentIdentifier target("old-host", "192.168.0.1", 1, "192.168.0.2", 2, "old-uuid");
        // Copied before setKey, so only the six fields in the table are compared against it.
        const AgentIdentifier before = target;
        target.setKey("old-key");
        try
        {
            target.fromJSON(object);
            FAIL() << "no exception";
        }
        catch (const Poco::InvalidAccessException& e)
        {
            // A missing key shows up as a conversion of an empty value, not as its own error type.
            EXPECT_EQ(e.message(), "Can not convert empty value.");
        }
        for (size_t i = 0; i < fields().size(); ++i)
            EXPECT_EQ(fields()[i].get(target), fields()[i].get(i < missing ? incoming : before))
                << fields()[i].key;
        EXPECT_EQ(target.getKey(), "old-key");
    }
}

TEST(AgentIdentifier, NullObjectFails)
{
    AgentIdentifier identifier;
    EXPECT_THROW(identifier.fromJSON(nullptr), Poco::NullPointerException);
}

// A key from setKey survives changes to the peer port, peer address and hostname. A change to the
// listen port or listen address resets it to the uuid, and setUuid moves it to the new uuid.
TEST(AgentIdentifier, KeyFollowsUuidExceptAfterSetKeyAndPeerChanges)
{
    AgentIdentifier identifier = sample();
    EXPECT_EQ(identifier.getKey(), identifier.getUuid());
    // The four-argument constructor also sets the key from its last argument, the uuid.
    EXPECT_EQ(AgentIdentifier("h", "a", 1, "u-1").getKey(), "u-1");

    identifier.setKey("other");
    identifier.setPeerIpPort(1);
    identifier.setPeerIpAddress("10.0.0.1");
    identifier.setHostname("h2");
    EXPECT_EQ(identifier.getKey(), "other");

    identifier.setListenIpPort(7000);
    EXPECT_EQ(identifier.getKey(), identifier.getUuid());

    identifier.setKey("other");
    identifier.setListenIpAddress("10.0.0.2");
    EXPECT_EQ(identifier.getKey(), identifier.getUuid());

    // A new uuid moves the key along, so the agent stays findable under it.
    identifier.setUuid("new-uuid");
    EXPECT_EQ(identifier.getKey(), "new-uuid");

    identifier.setKey("other");
    identifier.resetKey();
    EXPECT_EQ(identifier.getKey(), "new-uuid");
    // The free function gives the uuid, as the map helpers key on it.
    EXPECT_EQ(getAgentIdentifierUuid(identifier), "new-uuid");
}

TEST(AgentIdentifier, CopiesCarryTheKey)
{
    AgentIdentifier identifier = sample();
    identifier.setKey("other");
    // Both copy construction and assignment carry a key that differs from the uuid.
    AgentIdentifier copy(identifier);
    EXPECT_EQ(copy.getKey(), "other");
    AgentIdentifier assigned;
    assigned = identifier;
    EXPECT_EQ(assigned.getKey(), "other");
    EXPECT_EQ(toText(assigned), toText(identifier));
}
