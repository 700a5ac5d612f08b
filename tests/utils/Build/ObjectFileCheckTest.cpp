// An object is taken only as a regular file within the bound it is given, copied
// from one descriptor into the agent's own file, and only when its bytes are
// an object file of the job's target.

#include "utils/Build/ObjectFileCheck.h"

#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using Quarn::TestSupport::TempTree;
using Utils::Build::ObjectFileCheck;

namespace
{
// The first 20 bytes of an ELF file: class, byte order, type, machine.
std::string elfHeader(unsigned char elfClass, unsigned char order, unsigned type, unsigned machine)
{
    std::string header("\x7f"
                       "ELF",
                       4);
    header += static_cast<char>(elfClass);
    header += static_cast<char>(order);
    header += std::string(10, '\1');
    header += static_cast<char>(type & 0xff);
    header += static_cast<char>(type >> 8);
    header += static_cast<char>(machine & 0xff);
    header += static_cast<char>(machine >> 8);
    return header + std::string(44, '\0');
}
} // namespace

TEST(ObjectFileCheck, OnlyARelocatableObjectOfTheTargetIsAnObject)
{
    const struct
    {
        const char* name;
        std::string header;
        const char* architecture;
        bool object;
    } cases[] = {
        {"x86-64 relocatable for x64", elfHeader(2, 1, 1, 62), "x64", true},
        {"i386 relocatable for x86", elfHeader(1, 1, 1, 3), "x86", true},
        {"i386 relocatable for x64", elfHeader(1, 1, 1, 3), "x64", false},
        {"x86-64 relocatable for x86", elfHeader(2, 1, 1, 62), "x86", false},
        {"an x86-64 executable", elfHeader(2, 1, 2, 62), "x64", false},
        {"a shared library", elfHeader(2, 1, 3, 62), "x64", false},
        {"big-endian", elfHeader(2, 2, 1, 62), "x64", false},
        {"zeros", std::string(64, '\0'), "x64", false},
        {"a short file",
         std::string("\x7f"
                     "ELF",
                     4),
         "x64", false},
        {"text", "int main() { return 0; }\nint x;\n", "x64", false},
        {"another target, any relocatable", elfHeader(2, 1, 1, 183), "arm64", true},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ObjectFileCheck::isObjectOf(test.header, test.architecture), test.object);
    }
}

// What a compile left at the object path: a regular file becomes the agent's
// own copy; anything else is refused and no byte of a link's target is taken.
TEST(ObjectFileCheck, AnObjectIsAdoptedOnlyFromARegularFileWithinTheBound)
{
    TempTree tree;
    const std::string secret = tree.write("secret", "SECRET_MARKER");
    const std::string object = tree.path("out/a.obj");
    const struct
    {
        const char* name;
        std::function<void()> leave;
        bool taken;
    } cases[] = {
        {"a regular file", [&] { TempTree::overwrite(object, "object bytes"); }, true},
        {"a link to a secret", [&] { ASSERT_EQ(::symlink(secret.c_str(), object.c_str()), 0); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(object.c_str(), 0600), 0); }, false},
        {"a link to a device", [&] { ASSERT_EQ(::symlink("/dev/zero", object.c_str()), 0); }, false},
        {"a larger file", [&] { TempTree::overwrite(object, std::string(1000, 'x')); }, false},
        {"a second name of another file", [&] { ASSERT_EQ(::link(secret.c_str(), object.c_str()), 0); },
         true},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        tree.write("out/keep", "");
        ::unlink(object.c_str());
        test.leave();
        struct stat before;
        ASSERT_EQ(::lstat(object.c_str(), &before), 0);
        const std::string why = ObjectFileCheck::adopt(object, 100);
        EXPECT_EQ(why.empty(), test.taken) << why;
        if (test.taken)
        {
            // A new file of the agent's: what was there (even a second name of
            // another file) is replaced, never written through.
            struct stat after;
            ASSERT_EQ(::lstat(object.c_str(), &after), 0);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_NE(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 1u);
        }
        EXPECT_EQ(TempTree::read(secret), "SECRET_MARKER");
    }
}
