/*
 * Checks how a registry key path maps to a .reg file below the test tree's root, and how that
 * file's lines are read as named string values.
 */
#include "platform/Registry.h"

#include "support/TempTree.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

using Quarn::Platform::RegistryKey;
using Quarn::TestSupport::TempTree;

TEST(Registry, KeysAreFilesBelowThePlatformRoot)
{
    TempTree tree;
    // Backslashes in the key path become folder separators and blanks are kept. The key sits under
    // a HKEY_LOCAL_MACHINE folder, and its last part gets the .reg suffix.
    EXPECT_EQ(RegistryKey::filePathOf("SOFTWARE\\Vendor Name\\Product"),
              tree.root() + "/etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Vendor Name/Product.reg");
}

TEST(Registry, ValuesAreNameValueLines)
{
    TempTree tree;
    EXPECT_FALSE(RegistryKey("SOFTWARE\\Missing").exists());
    EXPECT_THROW(RegistryKey("SOFTWARE\\Missing").getString("x"), Poco::NotFoundException);

    // Each line splits at its first equals sign, so Formula keeps a=b. A CR before the line feed
    // is dropped, an empty value is allowed, and a last line without a line feed still counts.
    tree.write("etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE/SOFTWARE/V/P.reg",
               "InstallPath=/opt/Quarn/\r\n"
               "Inno Setup: Selected Components=agent,scheduler\n"
               "Formula=a=b\n"
               "Empty=\n"
               "no equals sign\n"
               "Last=without line feed");
    RegistryKey key("SOFTWARE\\V\\P");
    EXPECT_TRUE(key.exists());
    const std::pair<std::string, std::string> values[] = {
        {"InstallPath", "/opt/Quarn/"},
        {"Inno Setup: Selected Components", "agent,scheduler"},
        {"Formula", "a=b"},
        {"Empty", ""},
        {"Last", "without line feed"},
    };
    for (const auto& [name, value] : values)
        EXPECT_EQ(key.getString(name), value) << name;
    // Names match case-sensitively, and a line without an equals sign defines no value at all.
    EXPECT_THROW(key.getString("installpath"), Poco::NotFoundException);
    EXPECT_THROW(key.getString("no equals sign"), Poco::NotFoundException);
}
