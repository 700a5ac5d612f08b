#pragma once

// A BuildJobSubmit whose job names a session that is not UUID text: the library
// refuses to read such a job (the session names a directory on disk), so the
// agent recognises it from the message text to answer it with a refusal.

#include <optional>
#include <string>

namespace Quarn::Agent
{
struct SubmitWithBadSession
{
    std::string cppFile;
    std::string sessionUuid;
};

// The job's source file and session when `text` is a BuildJobSubmit whose job's
// "session_uuid" is a text that is neither empty nor UUID text; nothing for any
// other text (including text that is no JSON object).
std::optional<SubmitWithBadSession> findSubmitWithBadSession(const std::string& text);
} // namespace Quarn::Agent
