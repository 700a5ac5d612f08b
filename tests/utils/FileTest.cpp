/*
 * Tests the file helpers in utils/File.h: platform folders below the test tree's root, directory
 * creation, deletion and waits with retry budgets, copies, byte-exact reads, sidecar versions,
 * globbing and create-only writes. Failures are returned as false rather than thrown, and the copy
 * and write failures are logged. Timed checks show that a missing file or a denied access ends at
 * once instead of using up the retry budget. Directory listings taken afterwards show that no
 * temporary file remains.
 */
#include "utils/File.h"

#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/UnicodeConverter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::Utils;
using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::TempTree;

namespace
{
// Root bypasses permission checks, so the access-denied cases run only for other users.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Entries of a directory, to show that no temporary file was left behind.
std::set<std::string> entries(const std::string& directory)
{
    // A set makes the comparison independent of listing order.
    std::set<std::string> names;
    std::vector<std::string> list;
    Poco::File(directory).list(list);
    names.insert(list.begin(), list.end());
    return names;
}

Poco::UTF16String utf16(const std::string& utf8)
{
    Poco::UTF16String text;
    Poco::UnicodeConverter::convert(utf8, text);
    return text;
}

// The stat result is not checked: a missing path reads as mode 0 through the zeroed struct.
int fileMode(const std::string& path)
{
    struct stat st
    {
    };
    ::stat(path.c_str(), &st);
    return static_cast<int>(st.st_mode & 07777);
}
} // namespace

TEST(File, ShellFoldersLieBelowThePlatformRoot)
{
    TempTree tree;
    // Both folders lie below the root the test tree sets up.
    EXPECT_EQ(getCommonAppDataPath(), tree.root() + "/var/opt");
    EXPECT_EQ(getProgramFilesX86Path(), tree.root() + "/opt");
}

TEST(File, CreateDirectoryMakesOneLevelAndCreateDirectoriesAll)
{
    TempTree tree;
    std::string deep = tree.path("a/b");
    // createDirectory makes a single level and fails when the parent is missing.
    EXPECT_FALSE(createDirectory(deep));
    EXPECT_FALSE(Poco::File(deep).exists());
    // createDirectories takes a Path or a string, and both calls, like createDirectory on an
    // existing directory, return true.
    EXPECT_TRUE(createDirectories(Poco::Path(deep)));
    EXPECT_TRUE(Poco::File(deep).isDirectory());
    EXPECT_TRUE(createDirectories(deep));
    EXPECT_TRUE(createDirectory(deep));
    EXPECT_TRUE(createDirectory(tree.path("a/c")));
    // A file in the way is a failure, not an exception.
    tree.write("f", "x");
    // A regular file where a parent directory should be makes both calls return false.
    EXPECT_FALSE(createDirectory(tree.path("f/sub")));
    EXPECT_FALSE(createDirectories(tree.path("f/sub/deeper")));
}

TEST(File, DeleteFileTreatsMissingAsDeletedAndStopsOnLastingErrors)
{
    TempTree tree;
    Poco::Stopwatch watch;
    watch.start();
    EXPECT_TRUE(deleteFile(tree.path("missing")));
    // Stopwatch counts microseconds: a missing file is reported as deleted within 5 ms, without
    // retrying.
    EXPECT_LT(watch.elapsed(), 5000);

    std::string file = tree.write("f.obj", "x");
    EXPECT_TRUE(deleteFile(file));
    EXPECT_FALSE(Poco::File(file).exists());

    // A non-empty directory cannot be removed: every attempt is made, then false.
    tree.write("dir/inner", "x");
    watch.restart();
    // Five attempts with 20 ms between them wait at least four times, which is at least 80 000 µs.
    EXPECT_FALSE(deleteFile(tree.path("dir"), 5, 20));
    EXPECT_GE(watch.elapsed(), 4 * 20 * 1000);

    if (!runningAsRoot())
    {
        std::string locked = tree.write("ro/f", "x");
        ::chmod(tree.path("ro").c_str(), 0555);
        watch.restart();
        EXPECT_FALSE(deleteFile(locked, 1000, 10));
        // 1000 attempts at 10 ms would take about 10 s; finishing within 1 s shows access denied
        // ends the retries at once.
        EXPECT_LT(watch.elapsed(), 1000 * 1000) << "access denied must not be retried";
        ::chmod(tree.path("ro").c_str(), 0755);
    }
}

TEST(File, WaitUntilWritable)
{
    TempTree tree;
    std::string file = tree.write("f", "content");
    EXPECT_TRUE(waitUntilWritable(file));
    EXPECT_EQ(TempTree::read(file), "content");

    // A missing file is not waited for: false long before the budget of 20 s.
    Poco::Stopwatch watch;
    watch.start();
    // 200 waits of 100 ms make the 20 s budget; a missing file is neither waited for nor created.
    EXPECT_FALSE(waitUntilWritable(tree.path("missing"), 200, 100));
    EXPECT_LT(watch.elapsed(), 5 * 1000 * 1000);
    EXPECT_FALSE(Poco::File(tree.path("missing")).exists());

    if (!runningAsRoot())
    {
        ::chmod(file.c_str(), 0444);
        watch.restart();
        // 100 waits of 10 ms would take 1 s; finishing within 0.5 s shows denied access is not
        // retried.
        EXPECT_FALSE(waitUntilWritable(file, 100, 10));
        EXPECT_LT(watch.elapsed(), 500 * 1000) << "access denied must not be retried";
    }
}

TEST(File, CopyFileHonoursFailOnOverwriteAndLogsFailures)
{
    TempTree tree;
    // The NUL byte checks that copies are binary-exact.
    std::string source = tree.write("src.obj", std::string("obj\0data", 8));
    std::string target = tree.write("out/dst.obj", "old");
    LogCapture log;

    // With OPT_FAIL_ON_OVERWRITE and an existing target, the copy fails, the target stays "old"
    // and one line is logged.
    EXPECT_FALSE(copyFile(source, target, Poco::File::OPT_FAIL_ON_OVERWRITE));
    EXPECT_EQ(TempTree::read(target), "old");
    EXPECT_EQ(log.count("File copy of '" + source + "' to '" + target + "' failed with error"), 1u);

    // The C-string overload with options 0 overwrites the target.
    EXPECT_TRUE(copyFile(source.c_str(), target.c_str(), 0));
    EXPECT_EQ(TempTree::read(target), std::string("obj\0data", 8));

    std::string fresh = tree.path("out/new.obj");
    EXPECT_TRUE(copyFile(source, fresh, Poco::File::OPT_FAIL_ON_OVERWRITE));
    EXPECT_EQ(TempTree::read(fresh), std::string("obj\0data", 8));
    // No extra file appears beside the targets.
    EXPECT_EQ(entries(tree.path("out")), (std::set<std::string>{"dst.obj", "new.obj"}));

    log.clear();
    EXPECT_FALSE(copyFile(tree.path("missing"), fresh, 0));
    EXPECT_FALSE(copyFile(source, tree.path("no/such/dir/x"), 0));
    // A missing source and a missing target directory each log one line, and neither leaves a file
    // in out.
    EXPECT_EQ(log.count("File copy of"), 2u);
    EXPECT_EQ(entries(tree.path("out")), (std::set<std::string>{"dst.obj", "new.obj"}));
}

TEST(File, CopyRegularFileWithoutLinksRefusesLinksAndPipesAtTheSource)
{
    TempTree tree;
    const std::string object = tree.write("work/a.obj", std::string("obj\0data", 8));
    const std::string secret = tree.write("secret", "not for the building user");
    // The source link points at a file outside the work directory.
    Poco::File(secret).linkTo(tree.path("work/link.obj"), Poco::File::LINK_SYMBOLIC);
    ASSERT_EQ(::mkfifo(tree.path("work/pipe.obj").c_str(), 0600), 0);
    tree.write("out/.keep", "");
    struct Case
    {
        std::string source;
        bool copied;
        std::string reason;
    };
    // The reason for the link is the ELOOP text, the error an open that refuses to follow a final
    // link gives. A pipe gets a fixed text. A missing source gets the ENOENT text. A successful
    // copy leaves reason empty.
    const std::vector<Case> cases{
        {object, true, ""},
        {tree.path("work/link.obj"), false, std::strerror(ELOOP)},
        // Opening a pipe would wait for a writer for ever.
        {tree.path("work/pipe.obj"), false, "not a regular file"},
        {tree.path("work/missing.obj"), false, std::strerror(ENOENT)},
    };
    for (const Case& each : cases)
    {
        const std::string target = tree.path("out/a.obj");
        // The target is reset to "old" for each case, so a refusal must leave it untouched, with
        // no temporary beside it.
        tree.write("out/a.obj", "old");
        std::string reason;
        EXPECT_EQ(copyRegularFileWithoutLinks(each.source, target, reason), each.copied) << each.source;
        EXPECT_EQ(reason, each.reason) << each.source;
        EXPECT_EQ(TempTree::read(target), each.copied ? std::string("obj\0data", 8) : "old") << each.source;
        EXPECT_EQ(entries(tree.path("out")), (std::set<std::string>{".keep", "a.obj"})) << each.source;
    }
}

TEST(File, ReadFileIsByteExactAndFailsOnUnreadableFiles)
{
    TempTree tree;
    std::string big(20000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string file = tree.write("big.bin", big);
    std::string content = "unchanged";
    EXPECT_TRUE(readFile(file, content));
    EXPECT_EQ(content, big);

    content = "unchanged";
    EXPECT_FALSE(readFile(tree.path("missing"), content));
    // A directory exists but cannot be read; a failed read leaves content unchanged.
    EXPECT_FALSE(readFile(tree.root(), content)) << "a directory exists but cannot be read";
    EXPECT_EQ(content, "unchanged");
    // An empty file reads successfully and clears content.
    EXPECT_TRUE(readFile(tree.write("empty", ""), content));
    EXPECT_EQ(content, "");
}

TEST(File, ReadLinesSplitsAtLineFeedsOnly)
{
    struct Case
    {
        std::string content;
        std::vector<std::string> lines;
    };
    // A carriage return stays in the line, a final line feed adds no empty line, "\n\n" gives two
    // empty lines, and lines are appended after what the vector already holds.
    const Case cases[] = {
        {"a\r\nb", {"a\r", "b"}},       {"a\n", {"a"}}, {"", {}}, {"\n\n", {"", ""}},
        {"one\ntwo\n", {"one", "two"}},
    };
    TempTree tree;
    for (const auto& c : cases)
    {
        std::vector<std::string> lines{"kept"};
        EXPECT_TRUE(readLines(tree.write("lines.txt", c.content), lines));
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(lines, expected);
    }
    std::vector<std::string> lines;
    EXPECT_FALSE(readLines(tree.path("missing"), lines));
}

TEST(File, ReadUtf16FileDropsTheByteOrderMark)
{
    struct Case
    {
        std::string bytes;
        Poco::UTF16String expected;
    };
    const Poco::UTF16String unchanged = utf16("old");
    // FF FE is the little-endian byte order mark. A trailing odd byte is dropped, so "a\0b" gives
    // just "a". A file holding only the mark, or an empty file, succeeds but leaves text
    // unchanged.
    const Case cases[] = {
        {std::string("\xFF\xFE"
                     "a\0b\0",
                     6),
         utf16("ab")},
        {std::string("\xFF\xFE"
                     "a\0b",
                     5),
         utf16("a")},
        {std::string("\xFF\xFE\xAC\x20", 4), utf16("\u20AC")},
        {std::string("\xFF\xFE", 2), unchanged},
        {"", unchanged},
    };
    TempTree tree;
    for (const auto& c : cases)
    {
        Poco::UTF16String text = unchanged;
        EXPECT_TRUE(readUtf16File(tree.write("u16.txt", c.bytes), text));
        EXPECT_EQ(text, c.expected);
    }
    Poco::UTF16String text;
    EXPECT_FALSE(readUtf16File(tree.path("missing"), text));
}

TEST(File, GetFileVersionReadsTheSidecar)
{
    struct Case
    {
        std::string sidecar;
        bool found;
        std::string version;
    };
    // The version comes from a file named after the executable plus ".version". Surrounding blanks
    // and CRLF are trimmed. It must have exactly four numeric parts, each at most 65535, with no
    // letters or signs; on failure the output stays unchanged.
    const Case cases[] = {
        {"14.0.24215.1\n", true, "14.0.24215.1"},
        {" 19.38.33130.0 \r\n", true, "19.38.33130.0"},
        {"1.2.3", false, ""},
        {"1.2.3.4.5", false, ""},
        {"1.2.3.65536", false, ""},
        {"1.2.x.4", false, ""},
        {"1.-2.3.4", false, ""},
        {"", false, ""},
    };
    TempTree tree;
    std::string exe = tree.write("bin/cl.exe", "binary");
    for (const auto& c : cases)
    {
        tree.write("bin/cl.exe.version", c.sidecar);
        std::string version = "unchanged";
        EXPECT_EQ(getFileVersion(exe, version), c.found) << c.sidecar;
        EXPECT_EQ(version, c.found ? c.version : "unchanged") << c.sidecar;
    }
    std::string version = "unchanged";
    // Without a sidecar the call fails and leaves the output untouched.
    EXPECT_FALSE(getFileVersion(tree.path("bin/other.exe"), version));
    EXPECT_EQ(version, "unchanged");
}

TEST(File, IsDirectoryEmptyAndGlob)
{
    TempTree tree;
    // A missing directory does not count as empty.
    EXPECT_FALSE(isDirectoryEmpty(Poco::File(tree.path("missing"))));
    createDirectories(tree.path("d/sub"));
    EXPECT_TRUE(isDirectoryEmpty(Poco::File(tree.path("d/sub"))));
    EXPECT_FALSE(isDirectoryEmpty(Poco::File(tree.path("d"))));

    tree.write("logs/quarn-cl.1.log", "");
    tree.write("logs/quarn-cl.2.log", "");
    tree.write("logs/quarn-cl.2.rsp", "");
    std::set<std::string> paths{"kept"};
    // Only names ending in .log match, and their full paths are added to the set, keeping what it
    // held.
    globFiles(tree.path("logs/quarn-cl.*.log"), paths);
    EXPECT_EQ(paths, (std::set<std::string>{"kept", tree.path("logs/quarn-cl.1.log"),
                                            tree.path("logs/quarn-cl.2.log")}));
}

TEST(File, GetCurrentDirectory)
{
    std::string expected = Poco::Path::current();
    // A trailing slash is stripped, except when the path is the root "/" alone.
    if (expected.size() > 1 && expected.back() == '/')
        expected.pop_back();
    EXPECT_EQ(getCurrentDirectory(), expected);
    std::string out;
    getCurrentDirectory(out);
    EXPECT_EQ(out, expected);
}

TEST(File, WriteNewFileNeverReplacesAFile)
{
    TempTree tree;
    LogCapture log;
    std::string existing = tree.write("cfg/existing.xml", "mine");
    // An existing file makes the write fail and keeps its contents.
    EXPECT_FALSE(writeNewFile(Poco::File(existing), "default"));
    EXPECT_EQ(TempTree::read(existing), "mine");

    // Line feeds, CRLF and a NUL are written as given, with no line-end translation.
    std::string bytes("a\nb\r\n\0end", 9);
    std::string fresh = tree.path("cfg/fresh.xml");
    EXPECT_TRUE(writeNewFile(Poco::File(fresh), bytes));
    EXPECT_EQ(TempTree::read(fresh), bytes);

    std::string secret = tree.path("cfg/secret.xml");
    // SECRET_FILE_MODE gives 0640.
    EXPECT_TRUE(writeNewFile(Poco::File(secret), "s", SECRET_FILE_MODE));
    EXPECT_EQ(fileMode(secret), 0640);
    EXPECT_EQ(entries(tree.path("cfg")), (std::set<std::string>{"existing.xml", "fresh.xml", "secret.xml"}));
    // Successful writes log nothing.
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(writeNewFile(Poco::File(tree.path("no/dir/x.xml")), "x"));
    // A missing directory fails with one log line naming the file.
    EXPECT_EQ(log.count("x.xml"), 1u);
}

TEST(File, WriteNewFileHasExactlyOneWinnerUnderARace)
{
    TempTree tree;
    std::string target = tree.path("race.xml");
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    // Eight threads each try to create the same file, each with 10 000 copies of a different
    // letter.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i]
            {
                if (writeNewFile(Poco::File(target), std::string(10000, static_cast<char>('a' + i))))
                    ++winners;
            });
    for (auto& t : threads)
        t.join();
    // Exactly one write succeeds.
    EXPECT_EQ(winners.load(), 1);
    std::string content = TempTree::read(target);
    ASSERT_EQ(content.size(), 10000u);
    // The file has the full length and a single letter throughout, so no two writers' bytes mixed
    // and none was cut short.
    EXPECT_EQ(content, std::string(10000, content[0]));
    // Only the target remains in the root, so losing writers leave no temporary files.
    EXPECT_EQ(entries(tree.root()), (std::set<std::string>{"race.xml"}));
}
