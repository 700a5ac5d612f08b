#pragma once

// Turns the JSON object of a build job item back into an item of the class that
// its "type_id" names.

#include "utils/Build/BuildJobItemBase.h"

#include <Poco/JSON/Object.h>

#include <string>

namespace Quarn::Utils::Build
{
// The item of the class named by the type id, read from the object; null, after
// an error line, for a type id that names no item class. Exceptions of the
// item's reader pass to the caller.
BuildJobItemPtr createBuildJobItem(const std::string& typeId, const Poco::JSON::Object::Ptr& object);
} // namespace Quarn::Utils::Build
