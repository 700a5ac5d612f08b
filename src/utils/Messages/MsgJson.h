#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <map>
#include <string>

// The reading and writing rules that every message class shares.
namespace Quarn::Utils::Messages::MsgJson
{
// Parses a message text into its JSON object. A text beyond the bounds of a
// JsonPreScan throws Poco::DataFormatException before it is parsed; parse
// errors of the JSON library pass unchanged; an empty result throws Poco::InvalidAccessException, a value
// that is not an object Poco::BadCastException.
Poco::JSON::Object::Ptr parseObject(const std::string& text);

// A new, empty object that lists its keys in sorted order.
Poco::JSON::Object::Ptr newObject();

// Throws Poco::NullPointerException for a null object.
void requireObject(const Poco::JSON::Object::Ptr& object);

// A required scalar: a missing key throws Poco::InvalidAccessException
// ("Can not convert empty value."), a value of the wrong kind the conversion's
// exception.
template <class T> T readValue(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    return object->get(key).convert<T>();
}

// A required array: throws Poco::NullPointerException when the key is absent or
// holds no array.
Poco::JSON::Array::Ptr readArray(const Poco::JSON::Object::Ptr& object, const std::string& key);

// The element of an array of objects: an empty element throws
// Poco::InvalidAccessException, an element of another kind Poco::BadCastException.
Poco::JSON::Object::Ptr objectAt(const Poco::JSON::Array::Ptr& array, unsigned int index);

// An optional nested object: null when the key is absent or holds no object.
inline Poco::JSON::Object::Ptr optionalObject(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    return object->getObject(key);
}

// Calls `read` with every element of a required array of objects, in order.
template <class ReadElement>
void forEachObject(const Poco::JSON::Object::Ptr& object, const std::string& key, ReadElement read)
{
    Poco::JSON::Array::Ptr array = readArray(object, key);
    for (unsigned int i = 0; i < array->size(); ++i)
        read(objectAt(array, i));
}

// Writes a nested object filled by `write` under the key.
template <class WriteObject>
void setObject(Poco::JSON::Object& object, const std::string& key, WriteObject write)
{
    Poco::JSON::Object::Ptr nested = newObject();
    write(*nested);
    object.set(key, nested);
}

// An array with one element per item of the range, made by `element`.
template <class Range, class MakeElement>
Poco::Dynamic::Array toArray(const Range& range, MakeElement element)
{
    Poco::Dynamic::Array array;
    array.reserve(range.size());
    for (const auto& item : range)
        array.push_back(element(item));
    return array;
}

// An array with one object per record of a map of shared records, in map order,
// each written by the record's own toJSON. Null records are left out.
template <class Map> Poco::Dynamic::Array recordArray(const Map& map)
{
    Poco::Dynamic::Array array;
    array.reserve(map.size());
    for (const auto& entry : map)
    {
        if (!entry.second)
            continue;
        Poco::JSON::Object::Ptr element = newObject();
        entry.second->toJSON(*element);
        array.push_back(element);
    }
    return array;
}

// A map as an array of objects {"key": ..., "value": ...}, in map order.
Poco::Dynamic::Array keyValueArray(const std::map<std::string, std::string>& map);

// Reads a required array of {"key", "value"} objects into the map ("value" is
// read before "key"); a later equal key replaces the earlier value.
void readKeyValueArray(const Poco::JSON::Object::Ptr& object, const std::string& key,
                       std::map<std::string, std::string>& map);

// Writes a record by its own toJSON into a nested object under the key.
template <class Record>
void setRecord(Poco::JSON::Object& object, const std::string& key, const Record& record)
{
    setObject(object, key, [&record](Poco::JSON::Object& nested) { record.toJSON(nested); });
}

// Reads an optional nested record by its own fromJSON; an absent key (or one that
// holds no object) leaves the record as it is.
template <class Record>
void readOptionalRecord(const Poco::JSON::Object::Ptr& object, const std::string& key, Record& record)
{
    Poco::JSON::Object::Ptr nested = optionalObject(object, key);
    if (!nested.isNull())
        record.fromJSON(nested);
}

// The text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string toWellFormedUtf8(std::string text);

// The text of an object as every message is written: indent 2, step 1. The JSON
// parser refuses text that is not UTF-8, so bytes of another encoding (compiler
// output in a legacy code page, say) are replaced rather than making the whole
// message unreadable.
std::string stringify(const Poco::JSON::Object& object);
} // namespace Quarn::Utils::Messages::MsgJson
