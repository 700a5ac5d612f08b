/*
 * Maps a type id to a concrete item class and builds the item through that class's JSON
 * constructor.
 */
#include "utils/Build/BuildJobItemFactory.h"

#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuildJobItemMSVS.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Logging.h"

namespace Quarn::Utils::Build
{
namespace T = BuildJobText;

BuildJobItemPtr createBuildJobItem(const std::string& typeId, const Poco::JSON::Object::Ptr& object)
{
    if (typeId == T::TYPE_ID_MSVS)
        return std::make_shared<BuildJobItemMSVS>(object);
    if (typeId == T::TYPE_ID_MSVS_CPP)
        return std::make_shared<BuildJobItemMSVSCPP>(object);
    if (typeId == T::TYPE_ID_MSVS_CPP_PRE_PROC)
        return std::make_shared<BuildJobItemMSVSCPPpreProc>(object);
    // An unrecognized id is logged and yields null, which readBaseKeys stores as no next item.
    QUARN_LOG_ERROR(T::LOG_UNKNOWN_TYPE_ID, typeId);
    return nullptr;
}
} // namespace Quarn::Utils::Build
