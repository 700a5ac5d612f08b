#pragma once

// JSON helpers shared by build jobs and their items.

#include "utils/Build/Toolset.h"

#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

namespace Quarn::Utils::Build
{
// Reads a required array of strings: an absent key or a value that is not an
// array throws Poco::NullPointerException; an empty array leaves `values` as it
// was, any other replaces them.
void readStringArray(const Poco::JSON::Object::Ptr& object, const std::string& key,
                     std::vector<std::string>& values);
// Writes the strings, in order, as one array under the key.
void writeStringArray(Poco::JSON::Object& object, const std::string& key,
                      const std::vector<std::string>& values);
// A required scalar as text (Poco::InvalidAccessException when absent).
std::string readString(const Poco::JSON::Object::Ptr& object, const std::string& key);

// The five toolset texts of a job or an item, in their JSON order.
void writeToolsetKeys(Poco::JSON::Object& object, const Toolset& toolset);
void readToolsetKeys(const Poco::JSON::Object::Ptr& object, Toolset& toolset);
} // namespace Quarn::Utils::Build
