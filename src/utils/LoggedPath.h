#pragma once

// Paths and command lines that hold names a peer or a build chose, made safe
// and short for one log line (see PeerText): the folder of a path is shown
// further than a name, its file name only as far as any name a peer chose.

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn::Utils
{
// The path as escapedForLog shows it: its folder (up to the last '/') cut at
// kLoggedPathBytes, its last part cut at kLoggedPeerTextBytes, each cut marked
// as escapedForLog marks it.
std::string escapedPathForLog(const std::string& path);

// The command line of the arguments (Platform::joinCommandLine), each as
// escapedPathForLog shows it (an argument may name a file); when that is longer
// than maxLength bytes, its first maxLength bytes, then "..." and its whole
// length in brackets.
std::string escapedArgumentsForLog(const std::vector<std::string>& arguments, std::size_t maxLength);
} // namespace Quarn::Utils
