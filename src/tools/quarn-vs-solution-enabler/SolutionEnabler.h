#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/Path.h>

#include <string>

namespace Quarn::Tools
{
// Switches the C++ projects of a Visual Studio solution to the Quarn compiler hook
// or back by writing the MSBuild user file beside each project file
// ("<project>.vcxproj.user"). Reads ".sln" text and ".slnx" XML solutions whose
// project paths are written in Windows form. Project files and the solution
// itself are never touched.
class SolutionEnabler
{
public:
    SolutionEnabler(const std::string& installBinPath, const std::string& solutionPath, bool enable,
                    bool useDebugBinaries);
    virtual ~SolutionEnabler() = default;

    // True when the solution was read and every user file it called for could be
    // written; false when the solution cannot be used or a user file was not
    // written. A user file that does not parse ends a ".slnx" run with false and
    // leaves a ".sln" run by its POCO exception.
    bool process();

    // The native path of a project listed in a solution: the listed path, split on
    // both "\" and "/" and always taken as relative, below the solution's directory.
    static Poco::Path resolveProjectPath(const Poco::Path& solutionPath, const std::string& listedPath);

private:
    bool processSolutionFile(const std::string& solutionPath);
    bool processSolutionXmlFile(const std::string& solutionPath);
    // False only when the project's user file should have been written but was not.
    bool processProject(const Poco::Path& projectPath);
    bool createProjectUserFile(const std::string& userFile);
    bool updateProjectUserFile(const std::string& userFile);
    Poco::AutoPtr<Poco::XML::Element> createPropertyGroup(Poco::XML::Document* document) const;
    // Gives each tool PropertyGroup both elements with the current texts; true when
    // the document had one.
    bool enableToolGroups(Poco::XML::Document* document) const;
    void disableToolGroups(Poco::XML::Document* document) const;
    bool writeDocument(const std::string& userFile, Poco::XML::Document* document) const;
    const char* hookExecutable() const;

    const std::string installBinPath;
    const std::string solutionPath;
    const bool enable;
    const bool useDebugBinaries;
};
} // namespace Quarn::Tools
