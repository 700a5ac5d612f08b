/*
 * Tests createBuildJobItem, which picks a BuildJobItem subclass from a type_id text and builds it
 * from a JSON object. Items of the three MSVS classes are written with toJSON and created again
 * from their own type_id, keeping their dynamic type and uuid. Names the factory does not know
 * give a null pointer and a logged error line.
 */
#include "utils/Build/BuildJobItemFactory.h"

#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Quarn::Utils::Build;

TEST(BuildJobItemFactory, CreatesTheClassNamedByTheTypeId)
{
    std::vector<BuildJobItemPtr> items{
        std::make_shared<BuildJobItemMSVS>("a.cpp", std::vector<std::string>{"/c"}, "/p", "/w", "", "", "",
                                           "", ""),
        std::make_shared<BuildJobItemMSVSCPP>(4, "a.cpp", std::vector<std::string>{"/c"}, "/p", "/w", "", "",
                                              "", "", ""),
        std::make_shared<BuildJobItemMSVSCPPpreProc>("a.cpp", std::vector<std::string>{"/c"}, "/p", "/w", "",
                                                     "", "", "", "")};
    for (const BuildJobItemPtr& item : items)
    {
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
        item->toJSON(*object);
        // The lookup key is read from the object's own "type_id" field.
        BuildJobItemPtr created = createBuildJobItem(object->getValue<std::string>("type_id"), object);
        ASSERT_TRUE(created);
        // typeid on the dereferenced pointers compares the dynamic types, not the static
        // BuildJobItemBase type.
        EXPECT_EQ(typeid(*created), typeid(*item));
        EXPECT_EQ(created->getUuid(), item->getUuid());
    }
}

TEST(BuildJobItemFactory, UnknownTypeIdsGiveNothingAndAnErrorLine)
{
    BuildJobItemMSVSCPP item(4, "a.cpp", {"/c"}, "/p", "/w", "", "", "", "", "");
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    item.toJSON(*object);
    Quarn::TestSupport::LogCapture capture;
    // Rejected names: the base class, a bare name without prefix and namespace, a name with the
    // wrong letter case, and the empty text. The logged line still ends with the name, even when
    // it is empty.
    for (const char* typeId : {"class Quarn::Utils::Build::BuildJobItemBase", "BuildJobItemMSVSCPP",
                               "class Quarn::Utils::Build::BuildJobItemMSVScpp", ""})
    {
        EXPECT_FALSE(createBuildJobItem(typeId, object)) << typeId;
        EXPECT_TRUE(capture.contains(std::string("Cannot craete BuildJobItem : Unknown typeID : ") + typeId));
    }
}
