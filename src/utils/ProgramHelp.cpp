/*
 * Prints the command-line help for a POCO application. defineOption registers the help option with
 * a callback bound to this object. When the option parser meets the option, handle writes every
 * defined option to standard output, stops further option processing and records the request, so
 * that main can return early.
 */
#include "utils/ProgramHelp.h"

#include "utils/ProgramTexts.h"

#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>

#include <iostream>
#include <utility>

namespace Quarn::Utils
{
// Keeps a reference to the application, so the application must outlive this object.
ProgramHelp::ProgramHelp(Poco::Util::Application& owner, std::string helpHeader)
    : application(owner), header(std::move(helpHeader))
{
}

void ProgramHelp::defineOption(Poco::Util::OptionSet& options)
{
    options.addOption(Poco::Util::Option(ProgramTexts::kHelpOption, ProgramTexts::kHelpShortOption,
                                         ProgramTexts::kHelpDescription)
                          .required(false)
                          .repeatable(false)
                          .callback(Poco::Util::OptionCallback<ProgramHelp>(this, &ProgramHelp::handle)));
}

void ProgramHelp::handle(const std::string&, const std::string&)
{
    // Reads the application's option set when the option is handled, so the listing includes the
    // options defined after this one.
    Poco::Util::HelpFormatter formatter(application.options());
    formatter.setCommand(application.commandName());
    formatter.setUsage(ProgramTexts::kHelpUsage);
    if (!header.empty())
        formatter.setHeader(header);
    formatter.format(std::cout);
    // Remaining arguments are left unprocessed once help is shown.
    application.stopOptionsProcessing();
    requested = true;
}
} // namespace Quarn::Utils
