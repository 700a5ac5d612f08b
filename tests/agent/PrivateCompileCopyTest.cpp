// The private copy that a job of the agent's own hook compiles: a folder only
// the agent's account reaches, noted in the agent's record of its folders,
// that the item's input and object lead into while the copy lives; the object
// written where the hook takes it without following a link; and nothing left
// once the copy ends, or when it could not be made. Real files in a temporary tree.

#include "agent/PrivateCompileCopy.h"
#include "agent/SessionFolderRecord.h"
#include "support/TempTree.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/CacheKeyHash.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::Utils::Build;
using Quarn::Agent::PrivateCompileCopy;
using Quarn::Agent::SessionFolderRecord;
using Quarn::TestSupport::TempTree;

namespace
{
const std::string kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const kInput = "int answer(int value) { return value * 42; }\n";
constexpr unsigned long long kBound = 1 << 20;

class PrivateCompileCopyTest : public ::testing::Test
{
protected:
    PrivateCompileCopyTest() : workPath(tree.path("work-temp") + "/")
    {
        Poco::File(workPath).createDirectories();
        record = std::make_unique<SessionFolderRecord>(workPath);
        job = std::make_shared<BuildJob>(kSession, BuildJob::PRE_PROCESS_AND_COMPILE, "a.cpp",
                                         std::vector<std::string>{"/c", "/nologo", "/Fo\"x64\\Debug\\\\\""},
                                         tree.path("project"), workPath, "VisualStudio.17.Release", "17.0",
                                         "x64", "14.38.33130", "10.0.22621.0", "");
        compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(
            job->getBuildJobItems().front()->getNextBuildJobItem());
        input = compile->getInputFileNamePath();
        object = compile->getOutputFileNamePath();
        Poco::File(Poco::Path(input).parent()).createDirectories();
        TempTree::overwrite(input, kInput);
    }

    // The names in the work folder that a private copy takes.
    std::vector<std::string> privateFolders() const
    {
        std::vector<std::string> names;
        Poco::File(workPath).list(names);
        std::vector<std::string> folders;
        for (const std::string& name : names)
            if (name.rfind("compile-", 0) == 0)
                folders.push_back(name);
        return folders;
    }
    std::string recordText() const { return TempTree::read(record->getPath()); }

    TempTree tree;
    std::string workPath;
    std::unique_ptr<SessionFolderRecord> record;
    BuildJobPtr job;
    std::shared_ptr<BuildJobItemMSVSCPP> compile;
    std::string input;
    std::string object;
};
} // namespace

TEST_F(PrivateCompileCopyTest, TheItemCompilesACopyOnlyTheAgentReachesAndTheHookGetsItsObject)
{
    const std::vector<std::string> arguments = compile->getFullClExeArgs();
    {
        PrivateCompileCopy copy(*compile, workPath, *record, kBound);
        ASSERT_EQ(copy.failure(), "");
        ASSERT_EQ(privateFolders().size(), 1u);
        const std::string folder = workPath + privateFolders().front() + "/";
        EXPECT_EQ(copy.folder(), folder);
        struct stat info;
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u) << "only the agent's account reaches it";
        EXPECT_NE(recordText().find(privateFolders().front()), std::string::npos)
            << "a start after a crash removes it";

        // The copy keeps the input's name, so it is compiled under its source's.
        EXPECT_EQ(compile->getInputFileNamePath(), folder + "a.cpp.i");
        EXPECT_EQ(TempTree::read(compile->getInputFileNamePath()), kInput);
        EXPECT_EQ(compile->getSourceNamedInputName(), "a.cpp");
        EXPECT_EQ(compile->getOutputFileNamePath(), folder + "object/a.obj");
        EXPECT_NE(compile->getFullClExeArgs(), arguments);
        EXPECT_EQ(TempTree::read(input), kInput) << "the developer's input stays";

        // The developer's input changes: the copy does not.
        TempTree::overwrite(input, "int planted;\n");
        EXPECT_EQ(TempTree::read(compile->getInputFileNamePath()), kInput);

        TempTree::overwrite(compile->getOutputFileNamePath(), "the object");
        EXPECT_EQ(copy.giveObject(kBound), "");
        EXPECT_EQ(TempTree::read(object), "the object");
        EXPECT_EQ(compile->getOutputFileNamePath(), object) << "the item's object is the hook's";
        EXPECT_EQ(compile->getInputFileNamePath(), input);
    }
    EXPECT_TRUE(privateFolders().empty());
    EXPECT_FALSE(Poco::File(record->getPath()).exists());
    EXPECT_EQ(compile->getFullClExeArgs(), arguments);
    EXPECT_EQ(TempTree::read(object), "the object");
}

// The copy is read once: its digest is made from the bytes as they are
// written, and is the digest of the file, the file half of the key its
// compile is filed under, for an input of many blocks and every byte value.
TEST_F(PrivateCompileCopyTest, TheCopyIsTheInputByteForByteAndItsDigestIsTheInputsKeyHalf)
{
    std::string content;
    for (size_t i = 0; i < 5 * 65536 + 123; ++i)
        content += static_cast<char>((i * 131 + i / 4096) % 256);
    for (const std::string& each : {std::string(kInput), content, std::string()})
    {
        SCOPED_TRACE(each.size());
        TempTree::overwrite(input, each);
        const std::string inputDigest = Utils::CacheKeyHash::ofFile(input);
        PrivateCompileCopy copy(*compile, workPath, *record, kBound);
        ASSERT_EQ(copy.failure(), "");
        EXPECT_EQ(TempTree::read(compile->getInputFileNamePath()), each);
        EXPECT_EQ(copy.copyDigest(), inputDigest);
        EXPECT_EQ(copy.copyDigest(), Utils::CacheKeyHash::ofFile(compile->getInputFileNamePath()));
        EXPECT_TRUE(copy.itemCompilesCopy());
    }
}

TEST_F(PrivateCompileCopyTest, ACopyThatEndsWithoutGivingItsObjectLeavesNothingAndTheItemAsItWas)
{
    const std::vector<std::string> arguments = compile->getFullClExeArgs();
    {
        PrivateCompileCopy copy(*compile, workPath, *record, kBound);
        ASSERT_EQ(copy.failure(), "");
        TempTree::overwrite(compile->getOutputFileNamePath(), "the object");
    }
    EXPECT_TRUE(privateFolders().empty());
    EXPECT_FALSE(Poco::File(record->getPath()).exists());
    EXPECT_EQ(compile->getInputFileNamePath(), input);
    EXPECT_EQ(compile->getOutputFileNamePath(), object);
    EXPECT_EQ(compile->getFullClExeArgs(), arguments);
    EXPECT_FALSE(Poco::File(object).exists());
}

namespace
{
// An input that is not copied, as its session folder holds it.
struct UncopiedInput
{
    const char* name;
    std::function<void(const TempTree&, const std::string& input)> make;
};
} // namespace

TEST_F(PrivateCompileCopyTest, AnInputThatIsNoRegularFileWithinTheBoundIsNotCopiedAndLeavesNothing)
{
    const std::vector<UncopiedInput> inputs{
        {"a link to another file",
         [](const TempTree& files, const std::string& path)
         {
             const std::string other = files.write("elsewhere/secret.cpp.i", kInput);
             Poco::File(path).remove();
             ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
         }},
        {"missing", [](const TempTree&, const std::string& path) { Poco::File(path).remove(); }},
        {"a folder",
         [](const TempTree&, const std::string& path)
         {
             Poco::File(path).remove();
             Poco::File(path).createDirectories();
         }},
        {"larger than the bound", [](const TempTree&, const std::string& path)
         { TempTree::overwrite(path, std::string(kBound + 1, 'x')); }},
    };
    for (const UncopiedInput& each : inputs)
    {
        SCOPED_TRACE(each.name);
        std::remove(input.c_str());
        TempTree::overwrite(input, kInput);
        each.make(tree, input);
        {
            PrivateCompileCopy copy(*compile, workPath, *record, kBound);
            EXPECT_NE(copy.failure(), "");
            EXPECT_EQ(copy.folder(), "");
            EXPECT_EQ(copy.copyDigest(), "");
            EXPECT_FALSE(copy.itemCompilesCopy());
            EXPECT_EQ(compile->getInputFileNamePath(), input);
            EXPECT_EQ(compile->getOutputFileNamePath(), object);
            EXPECT_TRUE(privateFolders().empty());
        }
        EXPECT_FALSE(Poco::File(record->getPath()).exists());
    }
}

// What the session's developer may put at the input's name that is no file of
// theirs: a hard link to a file they may not read (where the kernel lets
// them make it), a file of another account, a FIFO (never waited on). Each is
// refused as not the session's, nothing of it is copied.
TEST_F(PrivateCompileCopyTest, AnInputThatIsNoFileOfTheSessionsAccountIsRefused)
{
    const bool asRoot = ::geteuid() == 0;
    const std::vector<UncopiedInput> inputs{
        {"a second name of another file",
         [](const TempTree& files, const std::string& path)
         {
             const std::string other = files.write("elsewhere/secret.cpp.i", kInput);
             Poco::File(path).remove();
             ASSERT_EQ(::link(other.c_str(), path.c_str()), 0);
         }},
        {"a FIFO",
         [](const TempTree&, const std::string& path)
         {
             Poco::File(path).remove();
             ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
         }},
        {"another account's file",
         [asRoot](const TempTree&, const std::string& path)
         {
             if (asRoot)
             {
                 ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const UncopiedInput& each : inputs)
    {
        if (!asRoot && std::string(each.name) == "another account's file")
            continue; // only root gives a file away
        SCOPED_TRACE(each.name);
        std::remove(input.c_str());
        TempTree::overwrite(input, kInput);
        each.make(tree, input);
        {
            PrivateCompileCopy copy(*compile, workPath, *record, kBound);
            EXPECT_NE(copy.failure().find("a.cpp.i' is not a file of the session's account"),
                      std::string::npos)
                << copy.failure();
            EXPECT_EQ(copy.folder(), "");
            EXPECT_EQ(copy.copyDigest(), "");
            EXPECT_EQ(compile->getInputFileNamePath(), input);
            EXPECT_TRUE(privateFolders().empty());
        }
    }
}

TEST_F(PrivateCompileCopyTest, TheObjectIsGivenToTheHookWithoutFollowingALink)
{
    const std::string target = tree.write("elsewhere/a.obj", "not to be written");
    const std::string session = Poco::Path(input).parent().toString();
    PrivateCompileCopy copy(*compile, workPath, *record, kBound);
    ASSERT_EQ(copy.failure(), "");
    TempTree::overwrite(compile->getOutputFileNamePath(), "the object");

    // A link at the object's name is replaced, never written through.
    Poco::File(Poco::Path(object).parent()).createDirectories();
    ASSERT_EQ(::symlink(target.c_str(), object.c_str()), 0);
    ASSERT_EQ(copy.giveObject(kBound), "");
    struct stat info;
    ASSERT_EQ(::lstat(object.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(TempTree::read(object), "the object");
    EXPECT_EQ(TempTree::read(target), "not to be written");
}

TEST_F(PrivateCompileCopyTest, ASessionFolderReplacedByALinkGetsNoObject)
{
    const std::string elsewhere = tree.path("elsewhere");
    Poco::File(elsewhere).createDirectories();
    PrivateCompileCopy copy(*compile, workPath, *record, kBound);
    ASSERT_EQ(copy.failure(), "");
    TempTree::overwrite(compile->getOutputFileNamePath(), "the object");

    // The developer moves their session folder away and puts a link in its place.
    std::string session = Poco::Path(input).parent().toString();
    session.pop_back();
    Poco::File(session).renameTo(elsewhere + "/session");
    ASSERT_EQ(::symlink((elsewhere + "/session").c_str(), session.c_str()), 0);
    EXPECT_NE(copy.giveObject(kBound), "");
    EXPECT_FALSE(Poco::File(elsewhere + "/session/" + object.substr(session.size() + 1)).exists());
    EXPECT_EQ(compile->getOutputFileNamePath(), copy.folder() + "object/a.obj")
        << "the item keeps the copy's paths";
}
