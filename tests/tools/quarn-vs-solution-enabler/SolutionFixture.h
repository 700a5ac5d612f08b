#pragma once

// Helpers shared by the tests of quarn-vs-solution-enabler: a copy of the fixture
// solution in a private tree, and an XML form of a file that ignores layout.

#include "support/TempTree.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Attr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Node.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// The fixture solution "Game" (a ".sln" and a ".slnx" over the same projects),
// copied below a TempTree.
class GameSolution
{
public:
    static constexpr const char* engineUser = "Engine/Engine.vcxproj.user";
    static constexpr const char* bakerUser = "Tools/Asset Baker/Asset Baker.vcxproj.user";
    static constexpr const char* mathUser = "Libs/Core/Math/CoreMath.vcxproj.user";
    static constexpr const char* launcherUser = "Tools/Launcher/Launcher.csproj.user";

    explicit GameSolution(const TempTree& tree) : tree_(tree)
    {
        Poco::File(std::string(QUARN_SOURCE_DIR) + "/tests/tools/quarn-vs-solution-enabler/fixtures/Game")
            .copyTo(tree.path("Game"));
    }

    // The native path of a file of the solution ("Engine/Engine.vcxproj.user").
    std::string path(const std::string& relative) const { return tree_.path("Game/" + relative); }
    std::string read(const std::string& relative) const { return TempTree::read(path(relative)); }
    bool exists(const std::string& relative) const { return Poco::File(path(relative)).exists(); }
    std::string write(const std::string& relative, const std::string& content) const
    {
        return tree_.write("Game/" + relative, content);
    }

private:
    const TempTree& tree_;
};

namespace Detail
{
inline bool isBlankText(const Poco::XML::Node* node)
{
    return node->nodeType() == Poco::XML::Node::TEXT_NODE &&
           node->nodeValue().find_first_not_of(" \t\r\n") == std::string::npos;
}

inline void describe(const Poco::XML::Node* node, const std::string& indent, std::string& out)
{
    using Poco::XML::Node;
    switch (node->nodeType())
    {
    case Node::ELEMENT_NODE:
    {
        out += indent + "<" + node->nodeName() + " {" + node->namespaceURI() + "}";
        std::vector<std::string> attributes;
        Poco::AutoPtr<Poco::XML::NamedNodeMap> map = node->attributes();
        for (unsigned long i = 0; i < map->length(); ++i)
            attributes.push_back(map->item(i)->nodeName() + "=\"" + map->item(i)->nodeValue() + "\"");
        std::sort(attributes.begin(), attributes.end());
        for (const auto& attribute : attributes)
            out += " " + attribute;
        out += ">\n";
        bool hasElement = false;
        for (Node* child = node->firstChild(); child; child = child->nextSibling())
            hasElement |= child->nodeType() == Node::ELEMENT_NODE;
        for (Node* child = node->firstChild(); child; child = child->nextSibling())
            if (!(hasElement && isBlankText(child)))
                describe(child, indent + "  ", out);
        out += indent + "</" + node->nodeName() + ">\n";
        break;
    }
    case Node::TEXT_NODE:
    case Node::CDATA_SECTION_NODE:
        out += indent + "text:" + node->nodeValue() + "\n";
        break;
    case Node::COMMENT_NODE:
        out += indent + "comment:" + node->nodeValue() + "\n";
        break;
    default:
        break;
    }
}
} // namespace Detail

// The elements, attributes (sorted), texts and comments of an XML file, one a
// line; indentation between elements is left out, so two files that differ only
// in layout give the same text.
inline std::string xmlContent(const std::string& path)
{
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> document = parser.parse(path);
    std::string out;
    Detail::describe(document->documentElement(), "", out);
    return out;
}
} // namespace Quarn::TestSupport
