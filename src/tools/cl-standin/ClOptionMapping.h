#pragma once

// The cl.exe command line as clang-cl needs it for a Linux target:
// - each source is named by its language, /Tp<path> for C++ (.cpp, .cxx, .cc and
//   their pre-processed forms .cpp.i, .cxx.i, .cc.i) and /Tc<path> for C (.c,
//   .c.i), in any letter case. An argument that begins with "-" or "@" is never a
//   source; one that begins with "/" is a source only when its first component
//   is a directory of the root (/opt/src/a.cpp, never the option /o).
// - the language options are taken as cl.exe takes them: /TP makes every source
//   C++ and /TC every source C (the last of them wins, wherever it stands), and
//   neither is passed on; /Tp<path> and /Tc<path> (the path attached or the
//   next argument) name one source of that language whatever /TP or /TC say.
// - the options that clang-cl honours for Windows targets only take effect:
//   /std:<standard> (c++latest as c++2b), the optimisations /O<letters>, and
//   debug information (/Z7, /Zi, /ZI) in the object; options that have no effect
//   on a Linux object and would only be reported unused are left out.
// - paths are read as cl.exe reads them, each "\" a separator (as a build laid
//   out for Visual Studio writes them: ..\..\src\a.c, /Fo"x64\Debug\\"): the
//   sources, and the values of /Fo, /Fd, /Fi, /Fp, /Fa, /Fe, /FI and /I (attached,
//   or for /I and /FI the next argument). A /Fo value that ends in separators
//   names a folder, which reaches clang-cl ending in one "/": each source's object
//   goes there, named after the source with .obj.
// Options may begin with "/" or "-"; every other argument passes unchanged, in
// its place.

#include <string>
#include <vector>

namespace Quarn::Tools
{
struct ClangClCommand
{
    std::vector<std::string> arguments; // clang-cl's arguments, without the target
    std::vector<std::string> sources;   // the sources, in order, each "\" made "/"
};

class ClOptionMapping
{
public:
    static ClangClCommand map(const std::vector<std::string>& clArguments);

    // "/Tp" for a C++ source name, "/Tc" for a C one, otherwise empty.
    static std::string languageOf(const std::string& argument);
    static bool isSource(const std::string& argument);
    // The path with each "\" made "/".
    static std::string unixPath(const std::string& path);

private:
    // "/Tp" after /TP, "/Tc" after /TC (the last one), otherwise empty.
    static std::string languageOfEverySource(const std::vector<std::string>& clArguments);
    // The language option ("/Tp" or "/Tc") when the argument is /Tp<path> or
    // /Tc<path>, or /Tp or /Tc alone (the path follows); otherwise empty.
    static std::string namedSourceLanguage(const std::string& argument);
    // Appends what an option becomes; false when it passes unchanged.
    static bool mapOption(const std::string& argument, std::vector<std::string>& arguments);
    // Appends the option with its path value read as cl.exe reads it; false when
    // the argument is no option with an attached path.
    static bool mapPathOption(const std::string& argument, std::vector<std::string>& arguments);
    // The letters after /O, each as cl.exe reads it; false (nothing appended)
    // when one of them is unknown.
    static bool mapOptimization(const std::string& letters, std::vector<std::string>& arguments);
};
} // namespace Quarn::Tools
