/*
 * Tests the help option by giving a small Poco application a ProgramHelp member and registering
 * its option in defineOptions. Option processing runs through init while standard output is
 * redirected into a string, so each test can check both what was printed and whether help was
 * requested. The tests check that both spellings print the usage line, the optional header and the
 * option list, and that processing stops after the help option.
 */
#include "utils/ProgramHelp.h"

#include <Poco/Util/Application.h>
#include <Poco/Util/OptionSet.h>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using Quarn::Utils::ProgramHelp;

namespace
{
// An application with nothing but the help option; its options are processed
// from `arguments` while standard output goes to `output`.
class HelpOnlyApplication : public Poco::Util::Application
{
public:
    explicit HelpOnlyApplication(const std::string& header) : help(*this, header) {}

    std::string processOptions(std::vector<std::string> arguments)
    {
        std::ostringstream output;
        // Swapping the stream buffer captures whatever the help prints. The previous buffer is
        // restored on both the throwing and the normal path; otherwise std::cout would keep
        // pointing into a destroyed ostringstream.
        std::streambuf* previous = std::cout.rdbuf(output.rdbuf());
        try
        {
            // init parses the arguments and calls defineOptions, so all option handling, including
            // printing the help, happens inside this call.
            init(arguments);
        }
        catch (...)
        {
            std::cout.rdbuf(previous);
            throw;
        }
        std::cout.rdbuf(previous);
        return output.str();
    }

    bool helpRequested() const { return help.isRequested(); }

protected:
    void defineOptions(Poco::Util::OptionSet& options) override
    {
        // The base options are defined first, so the help option joins the same set.
        Poco::Util::Application::defineOptions(options);
        help.defineOption(options);
    }

private:
    ProgramHelp help;
};
} // namespace

TEST(ProgramHelp, PrintsTheUsageTheHeaderWhenGivenAndTheOptionsAndStopsTheOptionProcessing)
{
    // With an empty header, both the header line and the blank line after it are left out, so the
    // usage line is followed straight by the option list.
    const struct
    {
        std::string header;
        std::string start;
    } cases[] = {
        {"Quarn Test Program", "usage: help-test OPTIONS\nQuarn Test Program\n\n-h, --help"},
        {"", "usage: help-test OPTIONS\n-h, --help"},
    };
    for (const auto& c : cases)
    {
        for (const char* option : {"--help", "-h"})
        {
            HelpOnlyApplication application(c.header);
            // The option after the help is not looked at: unknown, it would throw.
            std::string output;
            ASSERT_NO_THROW(output = application.processOptions({"help-test", option, "--no-such-option"}))
                << option;
            EXPECT_TRUE(application.helpRequested()) << option;
            // rfind starting at position 0 can only match at the very start, so this checks that
            // the output begins with the expected text.
            EXPECT_EQ(output.rfind(c.start, 0), 0u) << option << "\n" << output;
            EXPECT_NE(output.find("display argument help information"), std::string::npos) << output;
        }
    }
}

TEST(ProgramHelp, WithoutTheOptionNothingIsPrintedAndNoHelpIsRequested)
{
    HelpOnlyApplication application("Quarn Test Program");
    // Without the option nothing is written, so the captured output is the empty string.
    EXPECT_EQ(application.processOptions({"help-test"}), "");
    EXPECT_FALSE(application.helpRequested());
}
