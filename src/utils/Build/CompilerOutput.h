#pragma once

// The rules for cl.exe's report, shared by every program that runs the
// compiler: tidied, checked for the failures that are retried and for error
// lines, and written to standard output (where MSBuild reads it) one whole echo
// at a time.

#include <ostream>
#include <string>

namespace Quarn::Utils::Build::CompilerOutput
{
// Removes one trailing CR LF.
std::string trimTrailingLineEnd(const std::string& output);
// Removes the lines that carry "FileTracker : error FTK1011:"; true when there was one.
bool removeTrackerLines(std::string& output);
// True when a line of the output is an error in the compiler's format
// ("<origin> : error C1234: ...", "<file>(3,5): error: ...", "fatal error ...").
bool hasErrorLine(const std::string& output);
// True when the compiler could not open its source file for want of permission,
// the one failure that a compile is run again for.
bool isPermissionDenied(const std::string& output);
// "<source> : fatal error QUARN0001: <reason>"
std::string errorLine(const std::string& sourceFile, const std::string& reason);

// Writes the text and CR LF to the stream in one write under one process-wide
// lock, and flushes, so that the echoes of parallel jobs never interleave.
void echo(const std::string& text);
void echo(std::ostream& stream, const std::string& text);
} // namespace Quarn::Utils::Build::CompilerOutput
