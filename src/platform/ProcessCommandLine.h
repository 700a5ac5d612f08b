#pragma once

#include <string>
#include <vector>

// A child's arguments travel as one command line, as on Windows: the programs
// build argument lists, the launcher joins them into a line and splits that line
// into the child's argv with the Windows C run-time rules. Both halves are public
// so that callers can log the line the child receives.
namespace Quarn::Platform
{
// Joins the arguments with single blanks. An argument holding a blank or a tab
// and no double quote is put in quotes (backslashes just before the closing
// quote are doubled so that they stay backslashes); any other argument is kept
// exactly as it is.
std::string joinCommandLine(const std::vector<std::string>& arguments);

// Splits a command line with the Windows C run-time rules: blanks and tabs
// separate arguments outside quotes; quotes group and are removed; 2n
// backslashes before a quote give n backslashes and the quote groups, 2n+1 give
// n backslashes and a literal quote; other backslashes are literal; "" inside
// quotes is a literal quote. Unquoted empty arguments vanish, "" stays an empty
// argument.
std::vector<std::string> splitCommandLine(const std::string& commandLine);
} // namespace Quarn::Platform
