#include "utils/LogRedaction.h"

#include <gtest/gtest.h>

using Quarn::Utils::redactClusterSecret;

TEST(LogRedaction, ReplacesTheSecretValueWhereverItStands)
{
    struct Case
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"cluster_secret_key":"ABCDEFGHIJ1234567","msg_name":"Connect"})",
         R"({"cluster_secret_key":"***","msg_name":"Connect"})"},
        {R"({"a":1, "cluster_secret_key" : "S3CRET" })", R"({"a":1, "cluster_secret_key" : "***" })"},
        // escaped quotes inside the value do not end it early
        {R"({"cluster_secret_key":"AB\"CD","x":2})", R"({"cluster_secret_key":"***","x":2})"},
        // a cut text: the value runs to the end
        {R"({"cluster_secret_key":"ABCDEF)", R"({"cluster_secret_key":"***)"},
        // a value that is no string
        {R"({"cluster_secret_key":12345,"x":2})", R"({"cluster_secret_key":***,"x":2})"},
        // every occurrence
        {R"([{"cluster_secret_key":"A"},{"cluster_secret_key":"B"}])",
         R"([{"cluster_secret_key":"***"},{"cluster_secret_key":"***"}])"},
        // the key text alone, or as a value, is left alone
        {R"({"info":"cluster_secret_key"})", R"({"info":"cluster_secret_key"})"},
        {"no json at all", "no json at all"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactClusterSecret(c.text), c.expected) << c.text;
}

TEST(LogRedaction, CutsAfterRedactingSoNoPartOfTheSecretSurvives)
{
    std::string text =
        R"({"cluster_secret_key":"ABCDEFGHIJ1234567","payload":")" + std::string(3000, 'x') + "\"}";
    std::string redacted = redactClusterSecret(text);
    EXPECT_EQ(redacted.size(), 1024u);
    EXPECT_EQ(redacted.find("ABCDEF"), std::string::npos);
    EXPECT_EQ(redactClusterSecret(text, 30), R"({"cluster_secret_key":"***","p)");
}
