/*
 * Tests BuildEnvironment, a record of one toolchain installation that keeps a name, a version,
 * vswhere properties and one variable map per combination of target architecture, VC tools version
 * and Windows SDK version. addVCVars stores a copy of the caller's map, adds the path of the first
 * cl.exe found on the map's "Path", and registers the combination's three dimensions in sets that
 * readers can query. getCompilerIdentity joins a stamp of the first clang-cl on the map's "PATH",
 * resolved through links, with the SHA-1 of cl.exe's bytes. The last two tests run a reader thread
 * while the test thread adds combinations, to check that reads and adds can overlap. Each test
 * builds its files in its own temporary tree.
 */
#include "utils/Build/BuildEnvironment.h"
#include "support/TempTree.h"
#include "utils/Build/BuildEnvironmentTexts.h"

#include <gtest/gtest.h>

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/SHA1Engine.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <thread>

using namespace Quarn;
using namespace Quarn::Utils::Build;

namespace
{
// A new record for every case, so that combinations added in one case never show up in another; it
// carries two vswhere properties.
BuildEnvironment makeRecord()
{
    return BuildEnvironment("VisualStudio.17.Release", "17.0",
                            {{"installationPath", "/opt/VS"}, {"instanceId", "abc"}});
}
} // namespace

TEST(BuildEnvironment, KeyJoinsTheCombination)
{
    // The key joins architecture, tools version and SDK version with underscores, in that order.
    EXPECT_EQ(makeRecord().getVCVarsKey("x64", "14.38.33130", "10.0.22621.0"),
              "x64_14.38.33130_10.0.22621.0");
}

TEST(BuildEnvironment, PropertiesAsTheLocatorGaveThem)
{
    BuildEnvironment record = makeRecord();
    EXPECT_EQ(record.getName(), "VisualStudio.17.Release");
    EXPECT_EQ(record.getVersion(), "17.0");
    EXPECT_EQ(record.getVswhereProperty("installationPath"), "/opt/VS");
    EXPECT_TRUE(record.hasVswhereProperty("instanceId"));
    EXPECT_FALSE(record.hasVswhereProperty("missing"));
    // A missing property reads as an empty string, so only hasVswhereProperty tells a missing key
    // apart from an empty value.
    EXPECT_EQ(record.getVswhereProperty("missing"), "");
    EXPECT_EQ(record.getVswhereProperties().size(), 2u);
}

TEST(BuildEnvironment, AddedVariablesGainTheClExeAndTheDimensions)
{
    TestSupport::TempTree tree;
    std::string second = tree.path("second");
    // Only "second" holds a cl.exe; "first" is never created, so the search through Path must pass
    // over a folder that does not exist.
    tree.write("second/cl.exe", "#!/bin/sh\n");
    struct Case
    {
        const char* what;
        VCVarsMap given;
        std::string clExe;
    };
    // Path entries are separated by ';'. The expected value is the folder of the first entry that
    // holds cl.exe, plus "/cl.exe", or "" when there is no Path. A cl.exe variable that the caller
    // already gave is overwritten.
    const std::vector<Case> cases = {
        {"no Path, no VCToolsInstallDir", {{"INCLUDE", "/inc"}}, ""},
        {"Path names the cl.exe", {{"Path", tree.path("first") + ";" + second}}, second + "/cl.exe"},
        {"a given cl.exe variable is replaced",
         {{Texts::CL_EXE_FILENAME_PATH, "/elsewhere/cl.exe"}, {"Path", second}},
         second + "/cl.exe"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BuildEnvironment record = makeRecord();
        VCVarsMap given = c.given;
        record.addVCVars("x64", "14.38.33130", "10.0.22621.0", given);
        // addVCVars copies the map and leaves the caller's own map unchanged.
        EXPECT_EQ(given, c.given); // the caller's map keeps its values

        VCVarsMap stored;
        ASSERT_TRUE(record.getVCVars("x64", "14.38.33130", "10.0.22621.0", stored));
        VCVarsMap expected = c.given;
        // The stored map always holds the cl.exe key, even when it is empty.
        expected[Texts::CL_EXE_FILENAME_PATH] = c.clExe;
        EXPECT_EQ(stored, expected);
        EXPECT_TRUE(record.hasTargetArchitecture("x64"));
        EXPECT_TRUE(record.hasVCToolsVersion("14.38.33130"));
        EXPECT_TRUE(record.hasWindowsSDKVersion("10.0.22621.0"));
    }
}

TEST(BuildEnvironment, CompilerIdentityNamesTheRealClangOfThePathAndTheClExe)
{
    TestSupport::TempTree tree;
    const std::string tools = tree.path("tools");
    // cl.exe is found through "Path" (';'-separated) and clang-cl through "PATH" (':'-separated):
    // these are two different variables.
    const std::string clExe = tree.write("tools/cl.exe", "stand-in");
    const std::string clang = tree.write("llvm/bin/clang", "the real compiler");
    const std::string other = tree.write("other/clang-cl", "another compiler, of another size");
    Poco::File(tree.path("links")).createDirectories();
    // links/clang-cl is a symbolic link to llvm/bin/clang, so the identity must name the binary
    // the link leads to, not the link.
    Poco::File(clang).linkTo(tree.path("links/clang-cl"), Poco::File::LINK_SYMBOLIC);
    for (const std::string& compiler : {clang, other})
        Poco::File(compiler).setExecutable(true);
    const Poco::Timestamp clangTime = Poco::File(clang).getLastModified();
    // The stamp has the form path ':' size ':' modification time in microseconds; 17 is the byte
    // length of "the real compiler", and 33 is the length of the other compiler's text.
    const std::string clangStamp = clang + ":17:" + std::to_string(clangTime.epochMicroseconds());
    // The SHA-1 digest of "stand-in".
    const std::string clExeStamp = "|cl.exe:a55d8ed3c985bb1c8a0d45fe3db904cc74b2808c";

    struct Case
    {
        const char* what;
        VCVarsMap given;
        std::string identity;
    };
    // In the first case the "empty" folder does not exist, so the search moves on to links. In the
    // second case "other" comes first and wins over the link. In the third case there is no Path
    // and therefore no cl.exe, so the identity is empty even though a clang-cl is on the PATH.
    const std::vector<Case> cases = {
        {"a link on the PATH names the binary it leads to",
         {{"Path", tools}, {"PATH", tree.path("empty") + ":" + tree.path("links")}},
         clangStamp + clExeStamp},
        {"the first clang-cl of the PATH counts",
         {{"Path", tools}, {"PATH", tree.path("other") + ":" + tree.path("links")}},
         other + ":33:" + std::to_string(Poco::File(other).getLastModified().epochMicroseconds()) +
             clExeStamp},
        {"no cl.exe, no identity", {{"PATH", tree.path("links")}}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BuildEnvironment record = makeRecord();
        record.addVCVars("x64", "14.38.33130", "10.0.22621.0", c.given);
        EXPECT_EQ(record.getCompilerIdentity("x64", "14.38.33130", "10.0.22621.0"), c.identity);
        // An architecture that was never added gives an empty identity.
        EXPECT_EQ(record.getCompilerIdentity("x86", "14.38.33130", "10.0.22621.0"), "");
    }

    // A new compiler behind the same PATH changes it: by its modification time
    // alone, and by its size alone. A new stand-in changes it by its bytes; its
    // time alone, which each installation's copy may have of its own, does not.
    const VCVarsMap variables{{"Path", tools}, {"PATH", tree.path("links")}};
    BuildEnvironment record = makeRecord();
    // One minute before clang's modification time, so setting it always changes the time.
    const Poco::Timestamp earlier(clangTime.epochMicroseconds() - 60000000);
    // Adds the same variables again before each read, so that the identity reflects the files as
    // they are now.
    const auto identity = [&]
    {
        record.addVCVars("x64", "14.38.33130", "10.0.22621.0", variables);
        return record.getCompilerIdentity("x64", "14.38.33130", "10.0.22621.0");
    };
    struct Change
    {
        std::string file;
        bool timeCounts;
    };
    for (const Change& change : {Change{clang, true}, Change{clExe, false}})
    {
        SCOPED_TRACE(change.file);
        const std::string before = identity();
        Poco::File(change.file).setLastModified(earlier);
        const std::string touched = identity();
        // Changing only the time must change clang's stamp, but it must leave cl.exe's part alone,
        // because that part depends only on the file's bytes.
        EXPECT_EQ(touched != before, change.timeCounts);
        // Appending one byte changes clang's size and cl.exe's digest. The time is then set back
        // to the same earlier value, so that content is the only difference from "touched".
        TestSupport::TempTree::overwrite(change.file, TestSupport::TempTree::read(change.file) + "!");
        Poco::File(change.file).setLastModified(earlier);
        EXPECT_NE(identity(), touched);
    }
}

TEST(BuildEnvironment, TheClExeDigestIsTheSha1OfItsBytesWhateverHashesThem)
{
    // The stand-in's digest is part of every cache key: the helper that hashes
    // it must give the digest the portable SHA-1 engine gave, or every cache
    // would miss after an update. Sizes around and across the helper's blocks.
    TestSupport::TempTree tree;
    const std::string tools = tree.path("tools");
    const std::string clang = tree.write("llvm/bin/clang-cl", "the real compiler");
    Poco::File(clang).setExecutable(true);
    const std::string clangStamp =
        clang + ":17:" + std::to_string(Poco::File(clang).getLastModified().epochMicroseconds());
    // Sizes of 0, 1, one byte below 65536, exactly 65536, and three blocks plus 7 bytes. Each size
    // is also its own random seed, so every run writes the same bytes.
    for (const size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(3 * 65536 + 7)})
    {
        SCOPED_TRACE(size);
        const std::string bytes = TestSupport::TempTree::randomBytes(size, static_cast<unsigned>(size));
        tree.write("tools/cl.exe", bytes);
        Poco::SHA1Engine engine;
        // The expected digest comes from Poco's SHA1Engine over exactly the bytes that were
        // written.
        engine.update(bytes.data(), static_cast<unsigned>(bytes.size()));
        BuildEnvironment record = makeRecord();
        record.addVCVars("x64", "14.38.33130", "10.0.22621.0",
                         {{"Path", tools}, {"PATH", tree.path("llvm/bin")}});
        EXPECT_EQ(record.getCompilerIdentity("x64", "14.38.33130", "10.0.22621.0"),
                  clangStamp + "|cl.exe:" + Poco::DigestEngine::digestToHex(engine.digest()));
    }
}

TEST(BuildEnvironment, SecondAddReplacesTheWholeMap)
{
    BuildEnvironment record = makeRecord();
    record.addVCVars("x86", "14.38.33130", "10.0.22621.0", {{"A", "1"}, {"B", "2"}});
    // A second add for the same combination replaces the stored map completely, so "A" disappears.
    record.addVCVars("x86", "14.38.33130", "10.0.22621.0", {{"B", "3"}});
    // The output map starts with an extra entry, to show that getVCVars replaces its contents
    // rather than merging into them.
    VCVarsMap stored{{"leftover", "x"}};
    ASSERT_TRUE(record.getVCVars("x86", "14.38.33130", "10.0.22621.0", stored));
    // The cl.exe key is empty because neither map had a Path.
    EXPECT_EQ(stored, (VCVarsMap{{"B", "3"}, {Texts::CL_EXE_FILENAME_PATH, ""}}));
}

TEST(BuildEnvironment, DimensionsAloneHoldNoVariables)
{
    BuildEnvironment record = makeRecord();
    record.addDimensions("x64", "14.38.33130", "10.0.22621.0");
    // Adding the same dimensions twice leaves one entry in each set.
    record.addDimensions("x64", "14.38.33130", "10.0.22621.0");
    EXPECT_EQ(record.getTargetArchitectures(), (std::set<std::string>{"x64"}));
    EXPECT_FALSE(record.hasVCVars("x64", "14.38.33130", "10.0.22621.0"));
    VCVarsMap untouched{{"keep", "me"}};
    // When there are no variables, getVCVars returns false and leaves the output map exactly as it
    // was.
    EXPECT_FALSE(record.getVCVars("x64", "14.38.33130", "10.0.22621.0", untouched));
    EXPECT_EQ(untouched, (VCVarsMap{{"keep", "me"}}));
}

TEST(BuildEnvironment, ReadersAndALoaderShareARecord)
{
    // A build task reads the record while another thread loads combinations. The
    // loader starts once the reader has made a pass, and the reader's last pass
    // begins after the loader has finished, so it sees every combination.
    BuildEnvironment record = makeRecord();
    std::atomic<bool> readerStarted{false};
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread reader(
        [&]
        {
            for (;;)
            {
                // done is read before the pass starts: when it is already true, every add has
                // finished, so this pass must find SDK 10.0.0.1.
                const bool lastPass = done;
                VCVarsMap variables;
                if (record.getVCVars("x64", "14.38.33130", "10.0.0.1", variables))
                    found = static_cast<int>(variables.size());
                // These results are thrown away; the calls are there to read the sets while the
                // loader writes to them.
                record.getWindowsSDKVersions();
                record.hasVCToolsVersion("14.38.33130");
                readerStarted = true;
                if (lastPass)
                    break;
            }
        });
    while (!readerStarted)
        std::this_thread::yield();
    for (int i = 0; i < 2000; ++i)
        record.addVCVars("x64", "14.38.33130", "10.0.0." + std::to_string(i), {{"N", std::to_string(i)}});
    done = true;
    reader.join();
    // Each of the 2000 adds used a different SDK version, so the set holds 2000 entries.
    EXPECT_EQ(record.getWindowsSDKVersions().size(), 2000u);
    EXPECT_EQ(found.load(), 2);
}

TEST(BuildEnvironment, ReaderNeverSeesVariablesBeforeTheirDimensions)
{
    // Every combination that has variables is offered by the three sets, also
    // while another thread is adding it.
    BuildEnvironment record = makeRecord();
    std::atomic<int> adding{-1};
    std::atomic<bool> done{false};
    std::atomic<int> violations{0};
    std::thread reader(
        [&]
        {
            while (!done)
            {
                // The reader checks the combination that the test thread is adding at this very
                // moment.
                int current = adding;
                if (current < 0)
                    continue;
                std::string sdk = "10.0.0." + std::to_string(current);
                // A violation means the variables were visible before the SDK was in its set, so
                // addVCVars must publish the dimensions no later than the map.
                if (record.hasVCVars("x64", "14.38.33130", sdk) && !record.hasWindowsSDKVersion(sdk))
                    ++violations;
            }
        });
    for (int i = 0; i < 20000; ++i)
    {
        adding = i;
        // An empty map still adds the combination and its dimensions.
        record.addVCVars("x64", "14.38.33130", "10.0.0." + std::to_string(i), {});
    }
    done = true;
    reader.join();
    EXPECT_EQ(violations.load(), 0);
}
