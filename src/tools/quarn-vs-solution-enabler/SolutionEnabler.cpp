#include "tools/quarn-vs-solution-enabler/SolutionEnabler.h"

#include "tools/quarn-vs-solution-enabler/SolutionEnablerTexts.h"
#include "tools/quarn-vs-solution-enabler/UserFileWriter.h"
#include "utils/File.h"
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
    return isElementNamed(node, Texts::clToolExeElement) || isElementNamed(node, Texts::clToolPathElement);
}

bool isToolGroup(const Node* node)
{
    if (!isElementNamed(node, Texts::propertyGroupElement))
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
    Poco::XML::NodeIterator it(document, Poco::XML::NodeFilter::SHOW_ELEMENT);
    for (Node* node = it.nextNode(); node; node = it.nextNode())
        if (isToolGroup(node))
            groups.push_back(static_cast<Element*>(node));
    return groups;
}

void logNodes(Document* document)
{
    if (!log().debug())
        return;
    Poco::XML::NodeIterator it(document,
                               Poco::XML::NodeFilter::SHOW_ELEMENT | Poco::XML::NodeFilter::SHOW_TEXT);
    for (Node* node = it.nextNode(); node; node = it.nextNode())
        log().debug(Poco::format(Texts::logNode, node->nodeName(), node->nodeValue()), __FILE__, __LINE__);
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
    bool hasElementChild = parent->nodeType() == Node::DOCUMENT_NODE;
    for (Node* child = parent->firstChild(); child && !hasElementChild; child = child->nextSibling())
        hasElementChild = child->nodeType() == Node::ELEMENT_NODE;

    Node* child = parent->firstChild();
    while (child)
    {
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
    while (Node* child = element->firstChild())
        element->removeChild(child);
    AutoPtr<Poco::XML::Text> node = element->ownerDocument()->createTextNode(text);
    element->appendChild(node);
}

Element* findChildElement(Element* parent, const char* name)
{
    for (Node* child = parent->firstChild(); child; child = child->nextSibling())
        if (isElementNamed(child, name))
            return static_cast<Element*>(child);
    return nullptr;
}
} // namespace

SolutionEnabler::SolutionEnabler(const std::string& installBinPath, const std::string& solutionPath,
                                 bool enable, bool useDebugBinaries)
    : installBinPath(installBinPath), solutionPath(solutionPath), enable(enable),
      useDebugBinaries(useDebugBinaries)
{
    if (log().information())
    {
        log().information(Poco::format(Texts::logInstallPath, installBinPath), __FILE__, __LINE__);
        if (useDebugBinaries)
            log().information(Texts::logDebugBinaries, __FILE__, __LINE__);
        log().information(
            Poco::format(Texts::logBuildMode, std::string(enable ? Texts::enabledWord : Texts::disabledWord)),
            __FILE__, __LINE__);
    }
}

bool SolutionEnabler::process()
{
    Poco::File solutionFile(solutionPath);
    if (!solutionFile.exists())
    {
        if (log().error())
            log().error(Poco::format(Texts::logSolutionMissing, solutionPath), __FILE__, __LINE__);
        return false;
    }
    if (!solutionFile.isFile())
    {
        if (log().error())
            log().error(Poco::format(Texts::logSolutionNotFile, solutionPath), __FILE__, __LINE__);
        return false;
    }

    const std::string extension = Poco::Path(solutionPath).getExtension();
    if (extension == Texts::slnExtension)
        return processSolutionFile(solutionPath);
    if (extension == Texts::slnxExtension)
        return processSolutionXmlFile(solutionPath);

    if (log().error())
        log().error(Poco::format(Texts::logNotSolution, solutionPath), __FILE__, __LINE__);
    return false;
}

Poco::Path SolutionEnabler::resolveProjectPath(const Poco::Path& solutionPath, const std::string& listedPath)
{
    Poco::Path project(solutionPath);
    project.setFileName("");
    Poco::StringTokenizer parts(listedPath, Texts::listedPathSeparators,
                                Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    if (parts.count() == 0)
        return project;
    for (size_t i = 0; i + 1 < parts.count(); ++i)
        project.pushDirectory(parts[i]);
    project.setFileName(parts[parts.count() - 1]);
    return project;
}

bool SolutionEnabler::processSolutionFile(const std::string& solutionPath)
{
    std::vector<std::string> lines;
    if (!Utils::readLines(solutionPath, lines))
    {
        if (log().error())
            log().error(Poco::format(Texts::logSolutionUnreadable, solutionPath), __FILE__, __LINE__);
        return false;
    }
    if (log().information())
        log().information(Poco::format(Texts::logProcessingSolution, solutionPath), __FILE__, __LINE__);

    bool allWritten = true;
    const std::string assign = Texts::slnProjectAssign;
    for (const std::string& line : lines)
    {
        const size_t start = line.find(Texts::slnProjectStart);
        if (start == std::string::npos)
            continue;
        const size_t assignAt = line.find(assign, start);
        if (assignAt == std::string::npos)
            continue;

        const std::string rest = line.substr(assignAt + assign.size());
        if (log().debug())
            log().debug(Poco::format(Texts::logSolutionProjectFound, rest), __FILE__, __LINE__);

        std::vector<std::string> fields;
        Utils::splitString(rest, Texts::slnFieldSeparator, Utils::SPLIT_IGNORE_EMPTY | Utils::SPLIT_TRIM,
                           fields);
        if (fields.size() < 2)
        {
            if (log().warning())
                log().warning(Poco::format(Texts::logSolutionProjectTooShort, line), __FILE__, __LINE__);
            continue;
        }
        const std::string name = Utils::unquote(fields[0]);
        const std::string listedPath = Utils::unquote(fields[1]);
        if (log().debug())
            log().debug(Poco::format(Texts::logSolutionProject, name, listedPath), __FILE__, __LINE__);

        if (listedPath.find(Texts::cppProjectMarker) == std::string::npos)
            continue;
        if (log().information())
            log().information(Poco::format(Texts::logProcessingProject, listedPath), __FILE__, __LINE__);
        allWritten &= processProject(resolveProjectPath(Poco::Path(solutionPath), listedPath));
    }
    return allWritten;
}

bool SolutionEnabler::processSolutionXmlFile(const std::string& solutionPath)
{
    std::string text;
    if (!Utils::readFile(solutionPath, text))
    {
        if (log().error())
            log().error(Poco::format(Texts::logSolutionUnreadable, solutionPath), __FILE__, __LINE__);
        return false;
    }

    bool allWritten = true;
    try
    {
        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, false);
        AutoPtr<Document> document = parser.parseMemory(text.data(), text.size());

        Poco::XML::NodeIterator it(document, Poco::XML::NodeFilter::SHOW_ALL);
        for (Node* node = it.nextNode(); node; node = it.nextNode())
        {
            if (node->nodeName() != Texts::projectElement)
                continue;
            if (log().debug())
                log().debug(Texts::logFoundProjectNode, __FILE__, __LINE__);
            if (!node->hasAttributes())
                continue;
            AutoPtr<Poco::XML::NamedNodeMap> attributes = node->attributes();
            for (unsigned long i = 0; i < attributes->length(); ++i)
            {
                Node* attribute = attributes->item(i);
                const std::string& name = attribute->nodeName();
                const std::string& value = attribute->nodeValue();
                if (log().debug())
                    log().debug(Poco::format(Texts::logProjectNodeAttribute, name, value), __FILE__,
                                __LINE__);
                if (name != Texts::slnxPathAttribute)
                    continue;
                if (log().information())
                    log().information(Poco::format(Texts::logProcessingXmlProject, value), __FILE__,
                                      __LINE__);
                allWritten &= processProject(resolveProjectPath(Poco::Path(solutionPath), value));
            }
        }
    }
    catch (const Poco::Exception& e)
    {
        if (log().error())
            log().error(Poco::format(Texts::logSolutionParseFailed, solutionPath, e.displayText()), __FILE__,
                        __LINE__);
        return false;
    }
    return allWritten;
}

bool SolutionEnabler::processProject(const Poco::Path& projectPath)
{
    const std::string project = projectPath.toString();
    Poco::File projectFile(project);
    if (projectPath.getFileName().empty() || !projectFile.exists())
    {
        if (log().error())
            log().error(Poco::format(Texts::logProjectMissing, project), __FILE__, __LINE__);
        return true;
    }

    const std::string userFile = project + Texts::userFileExtension;
    if (Poco::File(userFile).exists())
    {
        if (log().information())
            log().information(Poco::format(Texts::logUpdatingUserFile, userFile), __FILE__, __LINE__);
        return updateProjectUserFile(userFile);
    }
    if (enable)
    {
        if (log().information())
            log().information(Poco::format(Texts::logCreatingUserFile, userFile), __FILE__, __LINE__);
        return createProjectUserFile(userFile);
    }
    return true;
}

const char* SolutionEnabler::hookExecutable() const
{
    return useDebugBinaries ? Texts::debugHookExecutable : Texts::hookExecutable;
}

AutoPtr<Element> SolutionEnabler::createPropertyGroup(Document* document) const
{
    if (log().debug())
        log().debug(Texts::logInsertingGroup, __FILE__, __LINE__);
    AutoPtr<Element> group = document->createElement(Texts::propertyGroupElement);
    AutoPtr<Element> exe = document->createElement(Texts::clToolExeElement);
    group->appendChild(exe);
    setElementText(exe, hookExecutable());
    AutoPtr<Element> path = document->createElement(Texts::clToolPathElement);
    group->appendChild(path);
    setElementText(path, installBinPath);
    return group;
}

bool SolutionEnabler::createProjectUserFile(const std::string& userFile)
{
    AutoPtr<Document> document = new Document;
    AutoPtr<Element> project = document->createElement(Texts::projectElement);
    project->setAttribute(Texts::xmlnsAttribute, Texts::msbuildNamespace);
    project->setAttribute(Texts::toolsVersionAttribute, Texts::toolsVersion);
    document->appendChild(project);
    project->appendChild(createPropertyGroup(document));
    return writeDocument(userFile, document);
}

bool SolutionEnabler::updateProjectUserFile(const std::string& userFile)
{
    // Something other than a file in the user file's place cannot be replaced by one.
    if (!Poco::File(userFile).isFile())
    {
        if (log().error())
            log().error(Poco::format(Texts::logWriteFailed, userFile), __FILE__, __LINE__);
        return false;
    }

    // Without namespace processing the file's names and attributes stay as written,
    // so a file the tool created reads and writes back unchanged.
    Poco::FileInputStream stream(userFile, std::ios::in | std::ios::binary);
    Poco::XML::InputSource source(stream);
    Poco::XML::DOMParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
    AutoPtr<Document> document = parser.parse(&source);
    dropIndentation(document);
    logNodes(document);

    if (enable)
    {
        if (!enableToolGroups(document))
        {
            logNodes(document);
            Poco::XML::NodeIterator it(document, Poco::XML::NodeFilter::SHOW_ELEMENT);
            for (Node* node = it.nextNode(); node; node = it.nextNode())
            {
                if (isElementNamed(node, Texts::projectElement))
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
        if (log().debug())
            log().debug(Texts::logUpdatingGroup, __FILE__, __LINE__);
        for (const auto& [name, text] :
             {std::pair<const char*, std::string>(Texts::clToolExeElement, hookExecutable()),
              std::pair<const char*, std::string>(Texts::clToolPathElement, installBinPath)})
        {
            Element* element = findChildElement(group, name);
            if (!element)
            {
                AutoPtr<Element> added = document->createElement(name);
                group->appendChild(added);
                element = added;
            }
            setElementText(element, text);
        }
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
            Node* next = child->nextSibling();
            if (isToolElement(child))
                group->removeChild(child);
            child = next;
        }
        if (group->hasChildNodes())
            continue;
        if (log().debug())
            log().debug(Poco::format(Texts::logRemovingGroup, group->nodeName(), group->nodeValue()),
                        __FILE__, __LINE__);
        group->parentNode()->removeChild(group);
    }
}

bool SolutionEnabler::writeDocument(const std::string& userFile, Document* document) const
{
    if (writeUserFile(userFile, document))
        return true;
    if (log().error())
        log().error(Poco::format(Texts::logWriteFailed, userFile), __FILE__, __LINE__);
    return false;
}
} // namespace Quarn::Tools
