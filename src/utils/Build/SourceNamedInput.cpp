/*
 * Builds the compiler's argument list for an item, routing a pre-processed input through a link
 * named after its source when the item carries such a name. The link and its folder exist from
 * construction until destruction.
 */
#include "utils/Build/SourceNamedInput.h"

#include "platform/FileSystem.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/CompileStepTexts.h"
#include "utils/LoggedPath.h"
#include "utils/Logging.h"

#include <cstring>

namespace Quarn::Utils::Build
{
SourceNamedInput::SourceNamedInput(const BuildJobItemMSVS& item)
{
    // Only a C++ compile item can carry a source name; any other item gives an empty name.
    const auto* compile = dynamic_cast<const BuildJobItemMSVSCPP*>(&item);
    const std::string name = compile ? compile->getSourceNamedInputName() : std::string();
    if (name.empty())
    {
        fullArguments = item.getFullClExeArgs();
        return;
    }
    const std::string input = item.getInputFileNamePath();
    const int error = Platform::linkUnderNameInNewFolder(input, name, linkPath);
    if (error != 0)
    {
        QUARN_LOG_WARNING(Texts::INPUT_NOT_SOURCE_NAMED, escapedPathForLog(input), escapedForLog(name),
                          std::string(std::strerror(error)));
        // Cleared so that the destructor has nothing to remove after a failed link.
        linkPath.clear();
        fullArguments = item.getFullClExeArgs();
        return;
    }
    // compile is not null here, because a non-empty name can only have come from it.
    fullArguments = compile->getFullClExeArgsCompiling(linkPath);
}

SourceNamedInput::~SourceNamedInput()
{
    // Nothing is removed when no link was made.
    if (!linkPath.empty())
        Platform::removeLinkAndFolder(linkPath);
}

const std::vector<std::string>& SourceNamedInput::arguments() const
{
    return fullArguments;
}

const std::string& SourceNamedInput::path() const
{
    return linkPath;
}
} // namespace Quarn::Utils::Build
