#pragma once

// The "--help" ("-h") option that the services and the hook define: it prints
// the options and stops the option processing, and the program's main then
// returns without doing its work.

#include <Poco/Util/Application.h>
#include <Poco/Util/OptionSet.h>

#include <string>

namespace Quarn::Utils
{
class ProgramHelp
{
public:
    // `header` is printed under the usage line; none when empty.
    ProgramHelp(Poco::Util::Application& application, std::string header);
    ProgramHelp(const ProgramHelp&) = delete;
    ProgramHelp& operator=(const ProgramHelp&) = delete;

    // Adds the option, handled by this object, to the application's `options`.
    void defineOption(Poco::Util::OptionSet& options);
    // True once the option was given.
    bool isRequested() const { return requested; }

private:
    // Prints "usage: <command> OPTIONS", the header and the options to standard
    // output and stops the option processing.
    void handle(const std::string& name, const std::string& value);

    Poco::Util::Application& application;
    std::string header;
    bool requested = false;
};
} // namespace Quarn::Utils
