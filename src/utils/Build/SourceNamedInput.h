#pragma once

// The input of a compile of pre-processed text, shown to the compiler under
// its source's own file name for as long as this object lives. The compiler
// names a translation unit after the file it compiles (the static initializer
// "_GLOBAL__sub_I_<file name>", with /Gy the sections named after it, the file
// symbol), so a compile of "a.cpp.i" would not give the object that a compile
// of "a.cpp" gives. The input stays where it is: a link named after the source,
// in a folder of its own beside the input (so below the same directory), leads
// to it, and the compiler is given the link.

#include "utils/Build/BuildJobItemMSVS.h"

#include <string>
#include <vector>

namespace Quarn::Utils::Build
{
class SourceNamedInput
{
public:
    // Makes the link for a compile item of a pre-processed input whose source
    // name it may carry (BuildJobItemMSVSCPP::getSourceNamedInputName). Any
    // other item, or a link that cannot be made (logged as a warning), leaves
    // the item's arguments as they are: the input is compiled under its own name.
    explicit SourceNamedInput(const BuildJobItemMSVS& item);
    // Removes the link and its folder, never the input.
    ~SourceNamedInput();
    SourceNamedInput(const SourceNamedInput&) = delete;
    SourceNamedInput& operator=(const SourceNamedInput&) = delete;

    // The item's full arguments, with the link in the input's place when there is one.
    const std::vector<std::string>& arguments() const;
    // The link, or empty.
    const std::string& path() const;

private:
    std::vector<std::string> fullArguments;
    std::string linkPath;
};
} // namespace Quarn::Utils::Build
