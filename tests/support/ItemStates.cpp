/*
 * Puts a job item into a given state by a round trip through its JSON record. recordOf writes out
 * the item's own keys, each setter changes the state keys in that record, and fromJSON reads the
 * record back into the item, the same way the item of a received job is built.
 */
#include "support/ItemStates.h"

#include "utils/Build/BuildJobConstants.h"

#include <Poco/JSON/Object.h>

namespace Quarn::TestSupport
{
namespace
{
namespace T = Utils::Build::BuildJobText;

// The item's own keys, without the item after it (which stays as it is).
Poco::JSON::Object::Ptr recordOf(const Utils::Build::BuildJobItemBase& item)
{
    Poco::JSON::Object::Ptr record = new Poco::JSON::Object();
    item.toJSON(*record);
    record->remove(T::KEY_NEXT_BUILD_JOB_ITEM);
    return record;
}
} // namespace

void setBuildStatus(Utils::Build::BuildJobItemBase& item, Utils::Build::BuildStatus status)
{
    Poco::JSON::Object::Ptr record = recordOf(item);
    // The status is stored as a 32-bit integer, the enum's number.
    record->set(T::KEY_BUILD_STATUS, static_cast<Poco::Int32>(status));
    item.fromJSON(record);
}

void setBuildResult(Utils::Build::BuildJobItemBase& item, Utils::Build::BuildStatus status, int exitCode,
                    const std::string& output)
{
    Poco::JSON::Object::Ptr record = recordOf(item);
    record->set(T::KEY_BUILD_STATUS, static_cast<Poco::Int32>(status));
    // Status, exit code and output go into one record, so a single fromJSON sets all three
    // together.
    record->set(T::KEY_BUILD_EXIT_CODE, static_cast<Poco::Int32>(exitCode));
    record->set(T::KEY_BUILD_OUTPUT, output);
    item.fromJSON(record);
}

void setClientResponseStatus(Utils::Build::BuildJobItemBase& item,
                             Utils::Build::ClientResponseStatus response)
{
    Poco::JSON::Object::Ptr record = recordOf(item);
    record->set(T::KEY_CLIENT_RESPONSE_STATUS, static_cast<Poco::Int32>(response));
    item.fromJSON(record);
}
} // namespace Quarn::TestSupport
