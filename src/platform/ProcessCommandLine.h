#pragma once

#include <string>
#include <vector>

// Windows command lines: the programs keep arguments as lists and hand a child
// its list as its argv unchanged (Process.h); a line is split once where one
// arrives (a response file) and joined only to be shown or logged.
namespace Quarn::Platform
{
// Joins the arguments with single blanks, for logs and messages. An argument
// holding a blank or a tab and no double quote is put in quotes (backslashes just
// before the closing quote are doubled so that they stay backslashes); any other
// argument is kept exactly as it is.
std::string joinCommandLine(const std::vector<std::string>& arguments);

// Splits a command line with the Windows C run-time rules: blanks and tabs
// separate arguments outside quotes; quotes group and are removed; 2n
// backslashes before a quote give n backslashes and the quote groups, 2n+1 give
// n backslashes and a literal quote; other backslashes are literal; "" inside
// quotes is a literal quote. Unquoted empty arguments vanish, "" stays an empty
// argument.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Splits the text of a response file: each line (ended by LF or CR LF) is split
// as splitCommandLine splits a command line, so a line end ends an argument and
// any open quote.
std::vector<std::string> splitCommandLines(const std::string& text);
} // namespace Quarn::Platform
