/*
 * Turns a solution into a list of project paths and rewrites the MSBuild user file beside each
 * project, so that its CLToolExe and CLToolPath properties point at the hook or are removed.
 * process checks the solution path and dispatches on its extension, either to a line scan for .sln
 * or to a DOM walk for .slnx. Both resolve each listed path under the solution's directory and
 * pass it to processProject. processProject either creates a new user file holding one tool
 * PropertyGroup, or parses the existing one, enables or disables its tool groups and writes it
 * back through writeDocument. Results are ANDed, so one failed write makes the run false while
 * later projects are still processed.
 */
#include "tools/quarn-vs-solution-enabler/SolutionEnabler.h"

#include "tools/quarn-vs-solution-enabler/SolutionEnablerTexts.h"
#include "tools/quarn-vs-solution-enabler/UserFileWriter.h"
#include "utils/File.h"
#include "utils/Logging.h"
#include "utils/StringUtils.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeFilter.h>
#include <Poco/DOM/NodeIterator.h>
#include <Poco/DOM/Text.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/StringTokenizer.h>

#include <vector>

using Poco::AutoPtr;
using Poco::XML::Document;
using Poco::XML::Element;
using Poco::XML::Node;

namespace Quarn::Tools
{
namespace
{
Poco::Logger& log()
{
    return Poco::Logger::root();
}

bool isElementNamed(const Node* node, const char* name)
{
    return node->nodeType() == Node::ELEMENT_NODE && node->nodeName() == name;
}

bool isToolElement(const Node* node)
{
    return isElementNamed(node, Texts::CL_TOOL_EXE_ELEMENT) ||
           isElementNamed(node, Texts::CL_TOOL_PATH_ELEMENT);
}

// A PropertyGroup counts as a tool group when at least one direct child is CLToolExe or
// CLToolPath; deeper descendants are not examined, and other properties beside them do not matter.
bool isToolGroup(const Node* node)
{
    if (!isElementNamed(node, Texts::PROPERTY_GROUP_ELEMENT))
        return false;
    for (Node* child = node->firstChild(); child; child = child->nextSibling())
        if (isToolElement(child))
            return true;
    return false;
}

// The tool PropertyGroups of a document, in document order.
std::vector<Element*> findToolGroups(Document* document)
{
    std::vector<Element*> groups;
    // Collecting the groups into a vector first lets callers append to them or remove them
    // afterwards without walking a tree that changes under the iterator.
    Poco::XML::NodeIterator it(document, Poco::XML::NodeFilter::SHOW_ELEMENT);
    for (Node* node = it.nextNode(); node; node = it.nextNode())
        if (isToolGroup(node))
            groups.push_back(static_cast<Element*>(node));
    return groups;
}

void logNodes(Document* document)
{
    // Returns before the walk so that the node dump costs nothing unless debug logging is on.
    if (!log().debug())
        return;
    Poco::XML::NodeIterator it(document,
                               Poco::XML::NodeFilter::SHOW_ELEMENT | Poco::XML::NodeFilter::SHOW_TEXT);
    for (Node* node = it.nextNode(); node; node = it.nextNode())
        QUARN_LOG_DEBUG(Texts::LOG_NODE, node->nodeName(), node->nodeValue());
}

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The parser keeps the indentation between elements as text nodes; the writer
// indents again, so they are dropped to keep a rewritten file from growing.
// Text inside an element that holds no other element is a value and is kept.
void dropIndentation(Node* parent)
{
    // The document node is treated as holding elements, so blank text directly under it is always
    // dropped. Any other node loses blank text only when it has an element child: for example,
    // <A>\n  <B/>\n</A> loses both newline runs, while <C>  </C> keeps its spaces as a value.
    bool hasElementChild = parent->nodeType() == Node::DOCUMENT_NODE;
    for (Node* child = parent->firstChild(); child && !hasElementChild; child = child->nextSibling())
        hasElementChild = child->nodeType() == Node::ELEMENT_NODE;

    Node* child = parent->firstChild();
    while (child)
    {
        // The sibling is taken before a possible removeChild, because a detached node no longer
        // leads on through the parent's child list.
        Node* next = child->nextSibling();
        if (hasElementChild && child->nodeType() == Node::TEXT_NODE && isBlank(child->nodeValue()))
            parent->removeChild(child);
        else if (child->nodeType() == Node::ELEMENT_NODE)
            dropIndentation(child);
        child = next;
    }
}

// Replaces whatever an element holds by one text node.
void setElementText(Element* element, const std::string& text)
{
    // Removes every child, elements and comments included, so the element ends up with exactly one
    // text node, whatever it held before.
    while (Node* child = element->firstChild())
        element->removeChild(child);
    // The AutoPtr drops the creation reference at scope end, and after appendChild the element
    // holds its own reference to the node.
    AutoPtr<Poco::XML::Text> node = element->ownerDocument()->createTextNode(text);
    element->appendChild(node);
}

// Appends an element that holds one text node.
void appendTextElement(Element* parent, const char* name, const std::string& text)
{
    AutoPtr<Element> element = parent->ownerDocument()->createElement(name);
    parent->appendChild(element);
    setElementText(element, text);
}
} // namespace

SolutionEnabler::SolutionEnabler(const std::string& installBinPathValue, const std::string& solutionPathValue,
                                 bool enableValue, bool useDebugBinariesValue)
    : installBinPath(installBinPathValue), solutionPath(solutionPathValue), enable(enableValue),
      useDebugBinaries(useDebugBinariesValue)
{
    if (log().information())
    {
        QUARN_LOG_INFO(Texts::LOG_INSTALL_PATH, installBinPathValue);
        if (useDebugBinariesValue)
            QUARN_LOG_INFO(Texts::LOG_DEBUG_BINARIES);
        QUARN_LOG_INFO(Texts::LOG_BUILD_MODE,
                       std::string(enableValue ? Texts::ENABLED_WORD : Texts::DISABLED_WORD));
    }
}

bool SolutionEnabler::process()
{
    Poco::File solutionFile(solutionPath);
    if (!solutionFile.exists())
    {
        QUARN_LOG_ERROR(Texts::LOG_SOLUTION_MISSING, solutionPath);
        return false;
    }
    if (!solutionFile.isFile())
    {
        QUARN_LOG_ERROR(Texts::LOG_SOLUTION_NOT_FILE, solutionPath);
        return false;
    }

    // The extension is compared exactly and without its dot, so "App.SLN" is rejected as not a
    // solution.
    const std::string extension = Poco::Path(solutionPath).getExtension();
    if (extension == Texts::SLN_EXTENSION)
        return processSolutionFile(solutionPath);
    if (extension == Texts::SLNX_EXTENSION)
        return processSolutionXmlFile(solutionPath);

    QUARN_LOG_ERROR(Texts::LOG_NOT_SOLUTION, solutionPath);
    return false;
}

Poco::Path SolutionEnabler::resolveProjectPath(const Poco::Path& solutionPath, const std::string& listedPath)
{
    // Clearing the file name leaves the solution's directory. For example, with C:\w\app.sln and
    // "lib\core\core.vcxproj" listed, the parts lib and core are pushed as directories and
    // core.vcxproj becomes the file name, giving C:\w\lib\core\core.vcxproj. Leading separators
    // are dropped by TOK_IGNORE_EMPTY, so "\x.vcxproj" also ends up below C:\w.
    Poco::Path project(solutionPath);
    project.setFileName("");
    Poco::StringTokenizer parts(listedPath, Texts::LISTED_PATH_SEPARATORS,
                                Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    // An empty listed path, or one made only of separators, yields the bare directory with an
    // empty file name, which processProject reports as a missing project.
    if (parts.count() == 0)
        return project;
    for (size_t i = 0; i + 1 < parts.count(); ++i)
        project.pushDirectory(parts[i]);
    project.setFileName(parts[parts.count() - 1]);
    return project;
}

bool SolutionEnabler::processSolutionFile(const std::string& solutionFilePath)
{
    std::vector<std::string> lines;
    if (!Utils::readLines(solutionFilePath, lines))
    {
        QUARN_LOG_ERROR(Texts::LOG_SOLUTION_UNREADABLE, solutionFilePath);
        return false;
    }
    QUARN_LOG_INFO(Texts::LOG_PROCESSING_SOLUTION, solutionFilePath);

    bool allWritten = true;
    const std::string assign = Texts::SLN_PROJECT_ASSIGN;
    for (const std::string& line : lines)
    {
        // A project line such as Project("{…}") = "App", "src\App\App.vcxproj", "{…}" yields the
        // text after " = ". Splitting that on commas, trimming and unquoting gives the name App
        // and the path src\App\App.vcxproj. Lines without "Project(" followed by " = ", such as
        // EndProject, are skipped.
        const size_t start = line.find(Texts::SLN_PROJECT_START);
        if (start == std::string::npos)
            continue;
        const size_t assignAt = line.find(assign, start);
        if (assignAt == std::string::npos)
            continue;

        const std::string rest = line.substr(assignAt + assign.size());
        QUARN_LOG_DEBUG(Texts::LOG_SOLUTION_PROJECT_FOUND, rest);

        std::vector<std::string> fields;
        Utils::splitString(rest, Texts::SLN_FIELD_SEPARATOR, Utils::SPLIT_IGNORE_EMPTY | Utils::SPLIT_TRIM,
                           fields);
        if (fields.size() < 2)
        {
            if (log().warning())
            {
                std::string shown = rest;
                Utils::trim(shown);
                QUARN_LOG_WARNING(Texts::LOG_SOLUTION_PROJECT_TOO_SHORT, shown);
            }
            continue;
        }
        const std::string name = Utils::unquote(fields[0]);
        const std::string listedPath = Utils::unquote(fields[1]);
        QUARN_LOG_DEBUG(Texts::LOG_SOLUTION_PROJECT, name, listedPath);

        // The path is checked by substring, so only entries whose listed path contains .vcxproj
        // are treated as C++ projects; for example, .csproj entries are passed over.
        if (listedPath.find(Texts::CPP_PROJECT_MARKER) == std::string::npos)
            continue;
        QUARN_LOG_INFO(Texts::LOG_PROCESSING_PROJECT, listedPath);
        // &= keeps the loop running after a failed project, so every listed project is still
        // visited and one failure still makes the result false.
        allWritten &= processProject(resolveProjectPath(Poco::Path(solutionFilePath), listedPath));
    }
    return allWritten;
}

bool SolutionEnabler::processSolutionXmlFile(const std::string& solutionFilePath)
{
    std::string text;
    if (!Utils::readFile(solutionFilePath, text))
    {
        QUARN_LOG_ERROR(Texts::LOG_SOLUTION_UNREADABLE, solutionFilePath);
        return false;
    }

    bool allWritten = true;
    try
    {
        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, false);
        AutoPtr<Document> document = parser.parseMemory(text.data(), text.size());

        // Every node is visited, but only elements are named Project (text nodes are "#text").
        // Project elements at any depth, including those nested in folders, are therefore picked
        // up.
        Poco::XML::NodeIterator it(document, Poco::XML::NodeFilter::SHOW_ALL);
        for (Node* node = it.nextNode(); node; node = it.nextNode())
        {
            if (node->nodeName() != Texts::PROJECT_ELEMENT)
                continue;
            QUARN_LOG_DEBUG(Texts::LOG_FOUND_PROJECT_NODE);
            if (!node->hasAttributes())
                continue;
            AutoPtr<Poco::XML::NamedNodeMap> attributes = node->attributes();
            for (unsigned long i = 0; i < attributes->length(); ++i)
            {
                Node* attribute = attributes->item(i);
                const std::string& name = attribute->nodeName();
                const std::string& value = attribute->nodeValue();
                QUARN_LOG_DEBUG(Texts::LOG_PROJECT_NODE_ATTRIBUTE, name, value);
                // XML allows one Path attribute per element, so each Project element leads to at
                // most one processProject call.
                if (name != Texts::SLNX_PATH_ATTRIBUTE)
                    continue;
                QUARN_LOG_INFO(Texts::LOG_PROCESSING_XML_PROJECT, value);
                allWritten &= processProject(resolveProjectPath(Poco::Path(solutionFilePath), value));
            }
        }
    }
    catch (const Poco::Exception& e)
    {
        // Besides a malformed solution, this also catches an exception from processProject, such
        // as a user file that does not parse. Files written before that point stay written, and
        // later projects are not processed.
        QUARN_LOG_ERROR(Texts::LOG_SOLUTION_PARSE_FAILED, solutionFilePath, e.displayText());
        return false;
    }
    return allWritten;
}

bool SolutionEnabler::processProject(const Poco::Path& projectPath)
{
    const std::string project = projectPath.toString();
    Poco::File projectFile(project);
    // A missing project is logged as an error but returns true, so it does not fail the run.
    if (projectPath.getFileName().empty() || !projectFile.exists())
    {
        QUARN_LOG_ERROR(Texts::LOG_PROJECT_MISSING, project);
        return true;
    }

    const std::string userFile = project + Texts::USER_FILE_EXTENSION;
    // An existing user file is rewritten in both modes, while a missing one is created only when
    // enabling, so disabling never creates a file.
    if (Poco::File(userFile).exists())
    {
        QUARN_LOG_INFO(Texts::LOG_UPDATING_USER_FILE, userFile);
        return updateProjectUserFile(userFile);
    }
    if (enable)
    {
        QUARN_LOG_INFO(Texts::LOG_CREATING_USER_FILE, userFile);
        return createProjectUserFile(userFile);
    }
    return true;
}

const char* SolutionEnabler::hookExecutable() const
{
    return useDebugBinaries ? Texts::DEBUG_HOOK_EXECUTABLE : Texts::HOOK_EXECUTABLE;
}

AutoPtr<Element> SolutionEnabler::createPropertyGroup(Document* document) const
{
    QUARN_LOG_DEBUG(Texts::LOG_INSERTING_GROUP);
    AutoPtr<Element> group = document->createElement(Texts::PROPERTY_GROUP_ELEMENT);
    appendTextElement(group, Texts::CL_TOOL_EXE_ELEMENT, hookExecutable());
    appendTextElement(group, Texts::CL_TOOL_PATH_ELEMENT, installBinPath);
    return group;
}

bool SolutionEnabler::createProjectUserFile(const std::string& userFile)
{
    AutoPtr<Document> document = new Document;
    AutoPtr<Element> project = document->createElement(Texts::PROJECT_ELEMENT);
    project->setAttribute(Texts::XMLNS_ATTRIBUTE, Texts::MSBUILD_NAMESPACE);
    project->setAttribute(Texts::TOOLS_VERSION_ATTRIBUTE, Texts::TOOLS_VERSION);
    document->appendChild(project);
    project->appendChild(createPropertyGroup(document));
    return writeDocument(userFile, document);
}

bool SolutionEnabler::updateProjectUserFile(const std::string& userFile)
{
    // Something other than a file in the user file's place cannot be replaced by one.
    if (!Poco::File(userFile).isFile())
    {
        QUARN_LOG_ERROR(Texts::LOG_WRITE_FAILED, userFile);
        return false;
    }

    // Without namespace processing the file's names and attributes stay as written,
    // so a file the tool created reads and writes back unchanged.
    Poco::FileInputStream stream(userFile, std::ios::in | std::ios::binary);
    Poco::XML::InputSource source(stream);
    Poco::XML::DOMParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
    AutoPtr<Document> document = parser.parse(&source);
    // Indentation is removed before any edit, so that writeUserFile can indent afresh, and so that
    // blank text does not count as remaining content when disableToolGroups decides whether a
    // group is empty.
    dropIndentation(document);
    logNodes(document);

    if (enable)
    {
        // With no tool group present, a new one is appended to the first Project element in
        // document order. If the document has no Project element, nothing is added and the file is
        // still written back unchanged.
        if (!enableToolGroups(document))
        {
            logNodes(document);
            Poco::XML::NodeIterator it(document, Poco::XML::NodeFilter::SHOW_ELEMENT);
            for (Node* node = it.nextNode(); node; node = it.nextNode())
            {
                if (isElementNamed(node, Texts::PROJECT_ELEMENT))
                {
                    node->appendChild(createPropertyGroup(document));
                    break;
                }
            }
        }
    }
    else
    {
        disableToolGroups(document);
    }
    return writeDocument(userFile, document);
}

bool SolutionEnabler::enableToolGroups(Document* document) const
{
    const std::vector<Element*> groups = findToolGroups(document);
    for (Element* group : groups)
    {
        // Every tool child present gets the current text, duplicates included, and a missing one
        // is appended at the group's end. For example, a group holding only
        // <CLToolPath>old</CLToolPath> ends up with the install path there, followed by a new
        // CLToolExe.
        bool hasExe = false;
        bool hasPath = false;
        for (Node* child = group->firstChild(); child; child = child->nextSibling())
        {
            if (!isToolElement(child))
                continue;
            QUARN_LOG_DEBUG(Texts::LOG_UPDATING_GROUP);
            const bool isExe = child->nodeName() == Texts::CL_TOOL_EXE_ELEMENT;
            // The cast holds because isToolElement has already checked for an element node.
            setElementText(static_cast<Element*>(child), isExe ? hookExecutable() : installBinPath);
            (isExe ? hasExe : hasPath) = true;
        }
        if (!hasExe)
            appendTextElement(group, Texts::CL_TOOL_EXE_ELEMENT, hookExecutable());
        if (!hasPath)
            appendTextElement(group, Texts::CL_TOOL_PATH_ELEMENT, installBinPath);
    }
    return !groups.empty();
}

void SolutionEnabler::disableToolGroups(Document* document) const
{
    for (Element* group : findToolGroups(document))
    {
        Node* child = group->firstChild();
        while (child)
        {
            // The sibling is read before removeChild detaches the current child.
            Node* next = child->nextSibling();
            if (isToolElement(child))
                group->removeChild(child);
            child = next;
        }
        // A group that still holds other properties is kept and loses only its tool elements; only
        // a group left empty is removed.
        if (group->hasChildNodes())
            continue;
        QUARN_LOG_DEBUG(Texts::LOG_REMOVING_GROUP, group->nodeName(), group->nodeValue());
        // Every group came from walking the document below the root, so it has a parent.
        group->parentNode()->removeChild(group);
    }
}

bool SolutionEnabler::writeDocument(const std::string& userFile, Document* document) const
{
    if (writeUserFile(userFile, document))
        return true;
    QUARN_LOG_ERROR(Texts::LOG_WRITE_FAILED, userFile);
    return false;
}
} // namespace Quarn::Tools
