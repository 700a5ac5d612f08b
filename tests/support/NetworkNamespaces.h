#pragma once

#include <functional>
#include <string>
#include <vector>

// What the test helpers that make network namespaces of their own share:
// finding the programs, running `ip`, entering a namespace on a thread and
// removing namespaces of test processes that died.
namespace Quarn::TestSupport::NetworkNamespaces
{
// The empty string when this process may make namespaces (root, `ip`
// installed), otherwise why not.
std::string whyNotAvailable();
// A name prefix no other namespace helper of any running process uses:
// `kind`, this process's owner name (its id and a random part, whose lock it
// holds while it runs) and a number counted in this process.
std::string uniquePrefix(const std::string& kind);
// The full path of an installed program, or the empty string.
std::string findProgram(const std::string& name);
// Runs the program with the arguments (at most 30 seconds): the empty string,
// or the command and what went wrong.
std::string command(const std::string& program, const std::vector<std::string>& arguments);
// Runs `ip` with each step's arguments until one fails: the empty string, or
// what went wrong with that step.
std::string runIpSteps(const std::vector<std::vector<std::string>>& steps);
// Deletes the namespaces of the names that exist (their veth ends go with them).
void deleteNamespaces(const std::vector<std::string>& names);
// Deletes the namespaces named `kind`<owner>-... whose owner process ended
// (its lock is free or gone), and the free locks of owners that made none.
void removeLeftovers(const std::string& kind);
// Runs the work on a thread of its own that entered the named namespace.
// Exceptions of the work pass; std::runtime_error when the namespace cannot be
// entered.
void runInside(const std::string& name, const std::function<void()>& work);
} // namespace Quarn::TestSupport::NetworkNamespaces
