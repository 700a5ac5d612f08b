#pragma once

#include <Poco/RWLock.h>

// Reading and replacing one field of a record under the record's read-write lock.
namespace Quarn::Utils::Build
{
template <typename T> T readLocked(Poco::RWLock& lock, const T& field)
{
    Poco::ScopedReadRWLock guard(lock);
    return field;
}

template <typename T> void writeLocked(Poco::RWLock& lock, T& field, const T& value)
{
    Poco::ScopedWriteRWLock guard(lock);
    field = value;
}
} // namespace Quarn::Utils::Build
