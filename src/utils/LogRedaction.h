#pragma once

#include <cstddef>
#include <string>

namespace Quarn::Utils
{
// Message text made fit for a log line: the value of every "cluster_secret_key"
// in the (JSON) text is replaced by "***", also in a text that is cut or not
// well formed, and the result is cut to at most `maxLength` bytes.
std::string redactClusterSecret(const std::string& text, std::size_t maxLength = 1024);
} // namespace Quarn::Utils
