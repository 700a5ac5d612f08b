// What a run of the hook learns from the real compiler's pre-processed texts
// about the headers that ask for the full pre-processing: which later sources
// it sends the full road first, and whether their full text confirms it.

#include "hooks/quarn-cl/ReasonHeaders.h"
#include "platform/ClangClLocator.h"
#include "support/InstalledTree.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Quarn::Hook::ReasonHeaders;
using Quarn::TestSupport::TempTree;

namespace
{
// A project whose stamp.h holds __DATE__ and is entered through common.h
// unless NO_STAMP is defined; plain.h holds nothing of the kind.
class ReasonHeadersTest : public ::testing::Test
{
protected:
    ReasonHeadersTest()
    {
        tree.write("inc/stamp.h", "#pragma once\ninline const char* stamp() { return __DATE__; }\n");
        tree.write(
            "inc/common.h",
            "#ifndef COMMON_H\n#define COMMON_H\n#ifndef NO_STAMP\n#include \"stamp.h\"\n#endif\n#endif\n");
        tree.write("inc/plain.h", "inline int plain() { return 1; }\n");
        tree.write("a.cpp", "#include \"common.h\"\n#include \"plain.h\"\nint a() { return plain(); }\n");
        tree.write("b.cpp", "#include <common.h>\nint b() { return 2; }\n");
        tree.write("c.cpp", "#define NO_STAMP\n#include \"common.h\"\nint c() { return 3; }\n");
    }

    // The source pre-processed by the compiler the toolset's cl.exe runs, with
    // its macros kept or in full, as the hook asks for it.
    std::string preProcessed(const std::string& source, bool keepMacros) const
    {
        const std::string compiler = Quarn::Platform::ClangClLocator().find(std::getenv("PATH"));
        std::vector<std::string> arguments{"/nologo", "/P", "/Iinc", "/Fi" + source + ".i", source};
        if (keepMacros)
            arguments.insert(arguments.begin() + 2, "/clang:-frewrite-includes");
        const Quarn::TestSupport::ProgramRun run =
            Quarn::TestSupport::runProgram(compiler, arguments, tree.path(""), {}, 120);
        EXPECT_EQ(run.exitCode, 0) << compiler << ": " << run.output << run.errors;
        return TempTree::read(tree.path(source + ".i"));
    }

    TempTree tree;
    ReasonHeaders headers;
};

struct NamingCase
{
    const char* title;
    const char* source;
    const char* named; // relative to the project, or empty
};

const NamingCase kNamingCases[] = {
    {"the file through which the source entered the header", "#include \"common.h\"\n", "inc/common.h"},
    {"the header itself, in angle brackets and blanks", "  #  include <stamp.h>\n", "inc/stamp.h"},
    {"a name with its folder", "#include \"inc/common.h\"\n", "inc/common.h"},
    {"a name with backslashes", "#include \"inc\\common.h\"\n", "inc/common.h"},
    {"include_next", "#include_next <common.h>\n", "inc/common.h"},
    {"a header the source entered that holds no word", "#include \"plain.h\"\n", ""},
    {"a name that only ends the file's name", "#include \"mon.h\"\n", ""},
    {"the source that was pre-processed", "#include \"a.cpp\"\n", ""},
    {"an include in a comment", "// #include \"common.h\"\n", ""},
    {"no include", "int common = 1;\n", ""},
};
} // namespace

TEST_F(ReasonHeadersTest, ASourceThatNamesTheHeaderOrAFileThatLedToItIsNamed)
{
    for (const NamingCase& test : kNamingCases)
        EXPECT_EQ(headers.namedBy(test.source), "") << test.title << ": nothing learnt yet";
    headers.learnFrom(preProcessed("a.cpp", true), tree.path(""));
    for (const NamingCase& test : kNamingCases)
    {
        SCOPED_TRACE(test.title);
        EXPECT_EQ(headers.namedBy(test.source), *test.named ? tree.path(test.named) : std::string());
    }
}

TEST_F(ReasonHeadersTest, AFullTextConfirmsTheGuessOnlyWhereItEnteredTheHeader)
{
    const std::string enters = preProcessed("b.cpp", false);
    EXPECT_FALSE(headers.enteredBy(enters, tree.path("")).has_value()) << "nothing learnt yet";
    headers.learnFrom(preProcessed("a.cpp", true), tree.path(""));

    const std::optional<ReasonHeaders::Reason> reason = headers.enteredBy(enters, tree.path(""));
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->header, tree.path("inc/stamp.h"));
    EXPECT_EQ(reason->word, "__DATE__");
    // c.cpp names common.h, which enters no stamp there.
    EXPECT_EQ(headers.namedBy(TempTree::read(tree.path("c.cpp"))), tree.path("inc/common.h"));
    EXPECT_FALSE(headers.enteredBy(preProcessed("c.cpp", false), tree.path("")).has_value());
}

TEST_F(ReasonHeadersTest, AHeaderThatCannotBeReadOrHoldsNoWordIsNotRemembered)
{
    // The markers of a text that entered a header gone since, and plain.h.
    headers.learnFrom("# 1 \"<built-in>\"\n# 1 \"a.cpp\"\n# 1 \"./gone.h\" 1\n# 2 \"a.cpp\" 2\n"
                      "# 1 \"./inc/plain.h\" 1\nint x;\n# 3 \"a.cpp\" 2\n",
                      tree.path(""));
    EXPECT_EQ(headers.namedBy("#include \"gone.h\"\n#include \"plain.h\"\n"), "");
    EXPECT_FALSE(headers.enteredBy(preProcessed("b.cpp", false), tree.path("")).has_value());
}
