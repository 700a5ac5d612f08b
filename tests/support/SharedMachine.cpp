/*
 * Fixture for tests on a build machine shared by several accounts. SetUp makes the accounts and
 * then installs a two-agent cluster. It moves each tree's configuration into the data tree and
 * splits the cluster secret into a file of its own. runAs and runAsAccount execute work under
 * another account's identity. makeProject and build give kDeveloper a small project and build it
 * through the hook, and everythingBelow lists what the agents left on disk.
 */
#include "support/SharedMachine.h"

#include "support/InstalledTree.h"
#include "support/TextAndWaits.h"

#include "utils/FoundationTexts.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <grp.h>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Quarn::TestSupport
{
// The command goes to /bin/sh -c behind the account arguments and runs through setpriv, limited to
// 120 s.
ProgramRun SharedMachineFixture::runAs(const std::string& account, const std::string& command)
{
    std::vector<std::string> arguments = accountArguments(account, "/bin/sh");
    arguments.insert(arguments.end(), {"-c", command});
    return runProgram("/usr/bin/setpriv", arguments, "/", {}, 120);
}

// A forked child takes on the account's identity and writes the text from `work` into a pipe.
// Child exit codes: 2 when the identity switch fails, 4 when `work` throws, 3 when writing fails.
// The exit status is collected but not inspected; the result is whatever reached the pipe, empty
// if the child failed before writing.
std::string SharedMachineFixture::runAsAccount(const std::string& account,
                                               const std::function<std::string()>& work)
{
    const struct passwd* user = ::getpwnam(account.c_str());
    const struct group* services = ::getgrnam(kServiceAccount);
    if (user == nullptr || services == nullptr)
        return "no such account";
    const uid_t uid = user->pw_uid;
    const gid_t groups[] = {user->pw_gid, services->gr_gid};
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(channel[0]);
        // Groups and gid are set before uid, because once setuid drops root the process can no
        // longer change its groups.
        if (::setgroups(2, groups) != 0 || ::setgid(groups[0]) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        std::string text;
        try
        {
            text = work();
        }
        catch (...)
        {
            ::_exit(4);
        }
        // Loops because write may take only part of the text.
        for (std::size_t written = 0; written < text.size();)
        {
            const ssize_t count = ::write(channel[1], text.data() + written, text.size() - written);
            if (count <= 0)
                ::_exit(3);
            written += static_cast<std::size_t>(count);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char block[4096];
    // EOF arrives only when the child's write end closes, which needs the parent's own copy closed
    // first.
    for (ssize_t count; (count = ::read(channel[0], block, sizeof(block))) > 0;)
        text.append(block, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// The directory itself comes first, then its entries depth-first; a directory that vanished yields
// only itself.
std::vector<std::string> SharedMachineFixture::everythingBelow(const std::string& directory)
{
    // The agents remove files while a test walks their folders: what goes
    // during the walk is left out.
    std::vector<std::string> paths{directory};
    std::vector<std::string> names;
    try
    {
        Poco::File(directory).list(names);
    }
    catch (const Poco::FileNotFoundException&)
    {
        return paths;
    }
    for (const std::string& name : names)
    {
        const std::string path = directory + "/" + name;
        struct stat status;
        // lstat does not follow links, so a link to a directory is listed as a file and not
        // entered.
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
        {
            const std::vector<std::string> below = everythingBelow(path);
            paths.insert(paths.end(), below.begin(), below.end());
        }
        else
        {
            paths.push_back(path);
        }
    }
    return paths;
}

void SharedMachineFixture::SetUp()
{
    using Kind = TestAccounts::Kind;
    accounts =
        std::make_unique<TestAccounts>(std::vector<TestAccounts::Account>{{kServiceAccount, Kind::Service},
                                                                          {kDeveloper, Kind::Member},
                                                                          {kOtherDeveloper, Kind::Member},
                                                                          {kOutsider, Kind::Outsider}});
    if (!accounts->failure().empty())
        GTEST_SKIP() << "cannot make the test's accounts: " << accounts->failure();
    // Installed once the accounts exist, so that the install step gives them the data trees.
    cluster = std::make_unique<TwoAgentCluster>(InstalledTree::HostAccounts::Used);
    // Opening each root to everyone lets the other accounts traverse into the installed trees.
    for (const InstalledTree* tree : {&cluster->initiatingTree, &cluster->remoteTree})
    {
        ::chmod(tree->root().c_str(), 0755);
        placeConfiguration(*tree);
    }
    cluster->serviceAccount = kServiceAccount;
    cluster->hookAccount = kDeveloper;
}

// For each file beside the programs: read it, remove it, and copy the whole secret element, tags
// included, into the secret file. The remaining text then goes to the configuration directory.
// Example: "<config><cluster_secret_key>k</cluster_secret_key><x/></config>" gives the secret file
// "<config><cluster_secret_key>k</cluster_secret_key></config>" and the other file
// "<config><x/></config>". If both files hold the element, the second write replaces the first.
void SharedMachineFixture::placeConfiguration(const InstalledTree& tree)
{
    const std::string config = tree.path("var/opt/Quarn/config/");
    const std::regex secretElement("<cluster_secret_key>([^<]*)</cluster_secret_key>");
    for (const char* name : {"quarn-common.xml", "quarn-agent.xml"})
    {
        const std::string beside = tree.program(name);
        const std::string text = TempTree::read(beside);
        Poco::File(beside).remove();
        std::smatch secret;
        if (std::regex_search(text, secret, secretElement))
            writeTextFile(config + Utils::Texts::CLUSTER_SECRET_CONFIG_FILE_NAME,
                          "<config>" + secret.str(0) + "</config>");
        writeTextFile(config + name, std::regex_replace(text, secretElement, ""));
    }
    ::chmod((config + "quarn-common.xml").c_str(), 0640);
    const std::string secretFile = config + Utils::Texts::CLUSTER_SECRET_CONFIG_FILE_NAME;
    ::chmod(secretFile.c_str(), 0600);
    runProgram("/bin/chown", {std::string(kServiceAccount) + ":" + kServiceAccount, secretFile}, "/", {});
}

// The program computes area(Shape{3}) and prints 6. The projects root is opened so kDeveloper can
// pass through it, and the project is handed to kDeveloper recursively.
std::string SharedMachineFixture::makeProject(const std::string& name)
{
    const std::string project = projects.path(name);
    writeTextFile(project + "/include/shape.h", "struct Shape { int sides; };\nint area(const Shape&);\n");
    writeTextFile(project + "/src/shapes.cpp", "#include \"shape.h\"\nint area(const Shape& s) { return "
                                               "s.sides * 2; }\n");
    writeTextFile(project + "/src/main.cpp", "#include \"shape.h\"\n#include <cstdio>\nint main() { "
                                             "std::printf(\"%d\\n\", area(Shape{3})); }\n");
    Poco::File(project + "/obj").createDirectories();
    ::chmod(projects.root().c_str(), 0755);
    runProgram("/bin/chown", {"-R", kDeveloper, project}, "/", {});
    return project;
}

// include, obj/ and the two src files are the layout makeProject writes; /Foobj/ sends the objects
// into the obj directory made there.
ProgramRun SharedMachineFixture::build(const std::string& project)
{
    return cluster->buildThroughHook(
        project, {"/c", "/nologo", "/EHsc", "/Iinclude", "/Foobj/", "src/shapes.cpp", "src/main.cpp"});
}
} // namespace Quarn::TestSupport
