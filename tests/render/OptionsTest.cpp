/*
 * Checks the render tool's command-line parsing and its progress bar. parseRenderArgs fills a
 * RenderOptions and an error string and returns a ParseResult. The tests cover the accepted
 * spellings, how help and version take precedence over later arguments, and that usage errors are
 * one line. ProgressBar::line is checked as a plain formatter. A ProgressBar writing to an
 * in-memory stream shows that it draws nothing when told the stream is no terminal, and redraws
 * only when the whole percent changes.
 */
#include "tools/render/Progress.h"
#include "tools/render/RenderOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(RenderOptions, AcceptsTheDocumentedForms)
{
    struct Case {
        std::vector<std::string> args;
        std::string archive;
        std::string output;
        std::uint32_t limitMs;
        bool burnCaptions;
    };
    // Each row lists the arguments and the fields expected after parsing; the empty row shows the
    // defaults. Seconds become milliseconds: 12.5 gives 12500, and 0.0001 s, a tenth of a
    // millisecond, comes out as 1 rather than 0.
    const Case cases[] = {
        {{}, "", ".", 0, false},
        {{"--archive", "a.dat"}, "a.dat", ".", 0, false},
        {{"--archive=b.dat", "-o", "out"}, "b.dat", "out", 0, false},
        {{"--output", "x y"}, "", "x y", 0, false},
        {{"--output=z", "--seconds", "12.5"}, "", "z", 12500, false},
        {{"--seconds=0.0001"}, "", ".", 1, false},
        {{"--burn-captions", "-o", "out"}, "", "out", 0, true},
    };
    for (const Case& c : cases) {
        // Fresh options and error for each case, so no field carries over from the case before.
        RenderOptions options;
        std::string error;
        EXPECT_EQ(parseRenderArgs(c.args, options, error), ParseResult::Ok) << error;
        EXPECT_EQ(options.archivePath, c.archive);
        EXPECT_EQ(options.outputDir, c.output);
        EXPECT_EQ(options.limitMs, c.limitMs);
        EXPECT_EQ(options.burnCaptions, c.burnCaptions);
    }
}

TEST(RenderOptions, HelpWinsOverWhatFollows)
{
    for (const char* flag : {"-h", "--help"}) {
        RenderOptions options;
        std::string error;
        // Alone, "--bogus" would be a usage error, so getting Help shows parsing stops at the help
        // flag.
        EXPECT_EQ(parseRenderArgs({flag, "--bogus"}, options, error), ParseResult::Help);
        EXPECT_TRUE(options.help);
    }
    EXPECT_NE(renderUsage("glowmoth-render").find("--archive PATH"), std::string::npos);
}

TEST(RenderOptions, VersionWinsOverWhatFollowsButNotOverAnEarlierError)
{
    RenderOptions options;
    std::string error;
    EXPECT_EQ(parseRenderArgs({"--version", "--bogus"}, options, error), ParseResult::Version);
    // The rejected "--seconds 0" comes before "--version", so the error wins and argument order
    // decides.
    EXPECT_EQ(parseRenderArgs({"--seconds", "0", "--version"}, options, error), ParseResult::UsageError);
    EXPECT_NE(renderUsage("glowmoth-render").find("--version"), std::string::npos);
}

TEST(RenderOptions, UsageErrorsSayWhatIsWrongOnOneLine)
{
    // Missing values, empty values after "=", unknown options, a bare word, a value given to a
    // flag, and seconds that are not a number, negative, zero, infinite or too large.
    const std::vector<std::vector<std::string>> cases = {
        {"--archive"}, {"-o"}, {"--output="}, {"--archive="}, {"--frobnicate"}, {"stray"}, {"--burn-captions=yes"},
        {"--seconds", "abc"}, {"--seconds", "-3"}, {"--seconds", "0"}, {"--seconds", "inf"}, {"--seconds", "1e9"},
    };
    for (const auto& args : cases) {
        RenderOptions options;
        std::string error;
        EXPECT_EQ(parseRenderArgs(args, options, error), ParseResult::UsageError) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
        EXPECT_EQ(error.find('\n'), std::string::npos) << args[0];
    }
}

TEST(ProgressBar, LineShowsShareAndTimes)
{
    // With 10 cells, 89500 of 179000 is 50% and fills five; 200000 is past the total and shows as
    // 100% and 179.0 s.
    EXPECT_EQ(ProgressBar::line(0, 179000, 10), "rendering [..........]   0%    0.0 / 179.0 s");
    EXPECT_EQ(ProgressBar::line(89500, 179000, 10), "rendering [#####.....]  50%   89.5 / 179.0 s");
    EXPECT_EQ(ProgressBar::line(200000, 179000, 10), "rendering [##########] 100%  179.0 / 179.0 s");
}

TEST(ProgressBar, SilentWhenNotATerminal)
{
    char buffer[256] = {};
    std::FILE* stream = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_TRUE(stream);
    {
        // False marks the stream as not a terminal.
        ProgressBar bar(stream, false, 1000);
        bar.update(500);
        bar.finish();
    }
    std::fflush(stream);
    EXPECT_EQ(std::ftell(stream), 0);
    {
        ProgressBar bar(stream, true, 1000);
        bar.update(500);
        const long once = std::ftell(stream);
        EXPECT_GT(once, 0);
        bar.update(505);  // the same percent: not drawn again
        EXPECT_EQ(std::ftell(stream), once);
        // 510 of 1000 is 51%, a new whole percent, so the line is drawn again.
        bar.update(510);
        EXPECT_GT(std::ftell(stream), once);
    }
    std::fclose(stream);
}

}  // namespace
