#pragma once

// File and directory helpers. They differ from the plain POCO calls in which
// failures they swallow, what they return and how long they retry: the cache,
// the agent and the hook work on files that other processes may still hold.

#include "platform/ShellFolders.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UTFString.h>

#include <set>
#include <string>
#include <vector>

namespace Quarn::Utils
{
// Mode of files that hold the cluster secret: owner and group may read.
constexpr int SECRET_FILE_MODE = 0640;

// Adds every path matching the pattern (Poco::Glob, no options); POCO exceptions pass.
void globFiles(const std::string& pattern, std::set<std::string>& paths);

// Well-known folders, without a trailing separator.
std::string getSpecialFolderPath(Platform::ShellFolder folder);
std::string getCommonAppDataPath();
std::string getProgramFilesX86Path();

// Copies a file (Poco::File::COPY options: 1 fails when the destination exists,
// 0 replaces it). The copy is made under a temporary name beside the destination
// and then moved into place, so readers never see a half-written file. A file
// error is logged and gives false; other exceptions pass.
bool copyFile(const std::string& source, const std::string& destination, int options);
bool copyFile(const char* source, const char* destination, int options);

// Copies a regular file as copyFile does (replacing the destination), but opens
// the source without following a link: a link, or anything but a regular file,
// at the source's name fails the copy. On failure `reason` holds what failed
// and nothing is left behind. Never throws a file error.
bool copyRegularFileWithoutLinks(const std::string& source, const std::string& destination,
                                 std::string& reason);

// Copies a regular file to a new file beside `target` whose name cannot be
// guessed (created exclusively, never through a link) and sets `temporary` to
// it; the caller moves it into place. The source may lie where another account
// can change it: it is opened as Platform::openRegularFileForReading opens it
// (no link followed on the way, never blocking, only a regular file) and at
// most maxBytes are copied. A refused source or a file error is logged and
// gives false, with nothing left behind.
bool copyRegularFileToTemporaryFile(const std::string& source, const std::string& target,
                                    unsigned long long maxBytes, std::string& temporary);

// Creates the directory with all missing parents; false on any failure.
bool createDirectories(const std::string& path);
bool createDirectories(const Poco::Path& path);
// True when something exists at the path; false on any error.
bool fileExists(const std::string& path);

// True when the directory exists; otherwise creates this one level. False on any failure.
bool createDirectory(const std::string& path);
bool createDirectory(const Poco::Path& path);

// Removes a file, retrying while it cannot be removed; a missing file counts as
// deleted. Gives up at once on an error that cannot go away (access denied, not
// permitted, read-only file system). At least one attempt is made.
bool deleteFile(const std::string& path, int attempts = 1000, int pauseMilliseconds = 10);

// The process's current directory; empty (or, in the second form, unchanged)
// when it cannot be had.
std::string getCurrentDirectory();
void getCurrentDirectory(std::string& directory);

// The whole file, byte for byte. False when the file does not exist or cannot be
// read; the output is then unchanged.
bool readFile(const std::string& path, std::string& content);
// The file as UTF-16 little-endian after a two-byte byte-order mark (an odd last
// byte is ignored). A file of two bytes or less gives true and leaves the text unchanged.
bool readUtf16File(const std::string& path, Poco::UTF16String& text);
// Appends the lines of the file, split at line feeds only (a carriage return
// stays at the end of its line).
bool readLines(const std::string& path, std::vector<std::string>& lines);

// The product version of an executable as "a.b.c.d"; false (output unchanged)
// when it has none.
bool getFileVersion(const std::string& path, std::string& version);

// False when the directory does not exist; true when it has no entry.
bool isDirectoryEmpty(const Poco::File& directory);

// Waits until the file opens for reading and writing. A missing file gives false
// at once; so does an error that cannot go away. At least one attempt is made.
bool waitUntilWritable(const std::string& path, int attempts = 100, int pauseMilliseconds = 10);

// Creates the file with exactly the given bytes, but only when it does not exist:
// the text goes to a temporary name first and is then linked into place without
// ever replacing a file that appeared meanwhile. False when the file exists or
// cannot be written (the latter is logged). `mode` 0 keeps the default
// permissions (0666 less the umask); any other value is set exactly.
bool writeNewFile(const Poco::File& file, const std::string& text, int mode = 0);

// Replaces (or creates) the file with exactly the given bytes, through
// Platform::replaceFileContent: a temporary file beside it whose name cannot be
// guessed, renamed over the path. A replaced file keeps its mode and group; a new
// one gets `mode`, or 0666 less the umask when `mode` is 0. A symbolic link at
// the path is removed, never followed, and a regular file takes its place. False (logged, the old file as it
// was) when it cannot be written.
bool replaceFile(const std::string& path, const std::string& content, int mode = 0);
} // namespace Quarn::Utils
