#pragma once

// Which configuration files a program reads and where it may write the default
// ones. In the installed layout the configuration folder is root's and shared
// with the group (sticky): its files are root's, and the agent's dynamic file
// its own. A program reads only files of root or of its own account, so that a
// file another member of the group made at a missing name is never taken, and
// it writes default files only into a folder of its own account (a build
// tree's, a test's), never into a folder that others read. The service
// account `quarn`, which owns the agent's dynamic file, is trusted too: no
// member of the group can make a file of its.

#include <string>

namespace Quarn::Utils
{
// The user id of the service account; -1 where there is none.
long serviceAccountUid();

// True when the directory does not exist yet or is this account's own (not a
// link): the missing default files may be written there.
bool mayWriteDefaultFilesIn(const std::string& directory);

// Throws Poco::FileAccessDeniedException, with a text naming the file and what
// fixes it, when the file at `path` (or a link at it) belongs to another
// account than root, the service account and this one, or when it cannot be
// read. Nothing is thrown for a missing file.
void requireTrustedConfigFile(const std::string& path);

// Throws Poco::FileNotFoundException, with a text naming the file and what
// fixes it, when nothing is at `path`.
void requireConfigFilePresent(const std::string& path);
} // namespace Quarn::Utils
