// cl.exe <cl.exe options and sources>
// The toolset's compiler driver on Linux: see ClStandin.h.
#include "ClStandin.h"

#include <sys/auxv.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The path the program was started by (as execve got it), whose folder
    // names the target.
    const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return Quarn::Tools::ClStandin::run(started ? started : argv[0], arguments);
}
