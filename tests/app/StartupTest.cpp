/*
 * Tests the start-up helpers on their own: argument parsing for the window and caption choices,
 * the video-mode search over its list of depths, error reporting through a replaceable sink, and
 * the choice between an archive appended to the executable and the side file. The mode search is
 * driven through fakeSetter, which reports into file-scope globals that each case resets. The
 * error tests swap in recordReport and put back the previous sink in TearDown. The archive test
 * works in its own temporary folder, made the working folder for the test's length.
 */
#include "app/ErrorReport.h"
#include "app/Startup.h"
#include "archive/Archive.h"

#include "TestArchive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(StartupArguments, OnlyAWholeLowerCaseWAsksForAWindow) {
    struct Case {
        std::vector<const char*> args;
        bool fullScreen;
    };
    // A trailing space, an empty string, upper case or a longer word keeps fullscreen; an exact
    // "w" anywhere after the name, even twice, asks for a window.
    const Case cases[] = {
        {{}, true},
        {{"w"}, false},
        {{"x", "w", "y"}, false},
        {{"w", "w"}, false},
        {{"W"}, true},
        {{"-w"}, true},
        {{"window"}, true},
        {{"w "}, true},
        {{""}, true},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"glowmoth"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(fullScreenFromArguments(static_cast<int>(argv.size()), argv.data()), c.fullScreen)
            << "with " << c.args.size() << " arguments, first '" << (c.args.empty() ? "" : c.args[0]) << "'";
    }
    // The program's own name is never an argument.
    const char* onlyName[] = {"w"};
    // With an argument count of 1, only the program name is present, and it is not read even when
    // it is "w".
    EXPECT_TRUE(fullScreenFromArguments(1, onlyName));
}

TEST(StartupArguments, OnlyAWholeLowerCaseCAsksForCaptions) {
    struct Case {
        std::vector<const char*> args;
        bool captions;
    };
    // "wc" and "cc" do not count; "c" is recognised before or after "w".
    const Case cases[] = {
        {{}, false},      {{"c"}, true},    {{"w", "c"}, true}, {{"c", "w"}, true}, {{"x", "c", "y"}, true},
        {{"C"}, false},   {{"-c"}, false},  {{"cc"}, false},    {{"c "}, false},    {{"wc"}, false},
        {{"w"}, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"glowmoth"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(captionsFromArguments(static_cast<int>(argv.size()), argv.data()), c.captions)
            << "with " << c.args.size() << " arguments, first '" << (c.args.empty() ? "" : c.args[0]) << "'";
        // Captions leave the window choice alone.
        std::vector<const char*> withoutC;
        // Every exact "c" is dropped and the window answer compared with and without it, so
        // captions never change the window choice.
        for (const char* a : argv)
            if (std::string(a) != "c") withoutC.push_back(a);
        EXPECT_EQ(fullScreenFromArguments(static_cast<int>(argv.size()), argv.data()),
                  fullScreenFromArguments(static_cast<int>(withoutC.size()), withoutC.data()));
    }
    const char* onlyName[] = {"c"};
    EXPECT_FALSE(captionsFromArguments(1, onlyName));
}

// fakeSetter is a free function, so it reports every call it gets through these globals.
std::vector<int> triedDepths;
std::vector<bool> triedFullScreen;
// With 3, calls 1 and 2 get null and call 3 and every later call get the surface.
int firstWorkingRow = 0;  // 1-based; 0: no row works
SDL_Surface fakeSurface{};

SDL_Surface* fakeSetter(int width, int height, int depth, bool fullScreen) {
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    triedDepths.push_back(depth);
    triedFullScreen.push_back(fullScreen);
    // row is the 1-based count of calls so far, this one included.
    const int row = static_cast<int>(triedDepths.size());
    return firstWorkingRow != 0 && row >= firstWorkingRow ? &fakeSurface : nullptr;
}

TEST(VideoModeSearch, StopsAtTheFirstRowThatGivesASurface) {
    // The nine depths in the order the search must try them; the fullscreen flag is passed along
    // unchanged on every try.
    const std::vector<int> allRows{32, 24, 16, 32, 24, 16, 8, 8, 32};
    struct Case {
        int firstWorkingRow;
        bool expectSurface;
    };
    for (const Case& c : {Case{1, true}, Case{3, true}, Case{9, true}, Case{0, false}}) {
        for (bool fullScreen : {true, false}) {
            triedDepths.clear();
            triedFullScreen.clear();
            firstWorkingRow = c.firstWorkingRow;
            SDL_Surface* surface = searchVideoMode(fullScreen, fakeSetter);
            EXPECT_EQ(surface != nullptr, c.expectSurface);
            // A working row of 3 means the tried depths are {32, 24, 16}; with 0, all nine are
            // tried and the search returns null.
            const std::size_t tried = c.firstWorkingRow == 0 ? 9 : static_cast<std::size_t>(c.firstWorkingRow);
            EXPECT_EQ(triedDepths, std::vector<int>(allRows.begin(), allRows.begin() + static_cast<long>(tried)))
                << "first working row " << c.firstWorkingRow;
            EXPECT_EQ(triedFullScreen, std::vector<bool>(tried, fullScreen));
        }
    }
}

TEST(VideoModeSearch, GivesA640By480ScreenOnTheDummyDriver) {
    for (bool fullScreen : {true, false}) {
        // SDL is started and quit for each case, so each mode search begins from a fresh SDL.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
        SDL_Surface* screen = searchVideoMode(fullScreen);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        EXPECT_EQ(screen, SDL_GetVideoSurface());
        EXPECT_EQ(screen->w, 640);
        EXPECT_EQ(screen->h, 480);
        EXPECT_EQ(screen->format->BitsPerPixel, 32);
        EXPECT_EQ((screen->flags & SDL_FULLSCREEN) != 0, fullScreen);
        SDL_Quit();
    }
}

std::vector<std::pair<std::string, std::string>> reports;

void recordReport(const char* title, const char* message) { reports.emplace_back(title, message); }

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        reports.clear();
        // setErrorSink returns the sink it replaces, saved here so TearDown can put it back and
        // later tests report as before.
        previous = setErrorSink(recordReport);
    }
    void TearDown() override { setErrorSink(previous); }
    ErrorSink previous = nullptr;
};

TEST_F(ErrorReportTest, FormatsPrintfStyleAndKeepsForeignTextLiteral) {
    reportError("Title", "%d of %s", 3, "four");
    // Foreign text goes in through "%s", so its % sequences, %n included, come out as literal
    // text.
    reportError("Unable to set video mode", "%s", "bad %s %n %d text");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::make_pair(std::string("Title"), std::string("3 of four")));
    EXPECT_EQ(reports[1].second, "bad %s %n %d text");
}

// 3000 characters are cut to 1023, and exactly 1023 pass through whole.
TEST_F(ErrorReportTest, CutsMessagesAt1023Characters) {
    const std::string longText(3000, 'm');
    reportError("Long", "%s", longText.c_str());
    reportError("Edge", "%s", std::string(1023, 'e').c_str());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].second, std::string(1023, 'm'));
    EXPECT_EQ(reports[1].second, std::string(1023, 'e'));
}

TEST(ErrorReportDefault, WithoutADisplayWritesToStderrAndReturns) {
    const char* display = std::getenv("DISPLAY");
    // The value is copied before unsetenv, which may invalidate the pointer getenv returned, and
    // it is restored only if it was set.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    testing::internal::CaptureStderr();
    reportError("Glowmoth Initialization Error", "line one\nline %d", 2);
    const std::string err = testing::internal::GetCapturedStderr();
    if (display) {
        setenv("DISPLAY", saved.c_str(), 1);
    }
    EXPECT_EQ(err, "Glowmoth Initialization Error\nline one\nline 2\n");
}

// readEntry hands back malloc-style bytes with their size through the out-parameter; a missing
// entry gives "".
std::string origin(Archive* archive) {
    std::int32_t size = 0;
    char* bytes = static_cast<char*>(archive->readEntry("origin", size));
    std::string text = bytes ? std::string(bytes, static_cast<std::size_t>(size)) : "";
    std::free(bytes);
    return text;
}

TEST(StartupArchive, PrefersTheExecutablesOwnArchiveThenTheSideFile) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/glowmoth-archive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path previous = fs::current_path();
    // Relative names below resolve in the temporary folder until the working folder is restored at
    // the end.
    fs::current_path(folder);

    {
        std::ofstream program("program", std::ios::binary);
        program << std::string(4096, '\x7f');
        std::ofstream plain("plain", std::ios::binary);
        plain << std::string(4096, '\x7f');
    }
    ASSERT_TRUE(writeTestArchive("tail.dat", "appended"));
    // Only "program" gets an archive appended; "plain" keeps just its 4096 filler bytes.
    ASSERT_TRUE(appendFile("tail.dat", "program"));
    ASSERT_TRUE(writeTestArchive("glowmoth.dat", "side"));

    struct Case {
        const char* executable;
        const char* origin;
        const char* openedFrom;
    };
    // The executable's own archive wins; a plain file, a null or empty name, or a missing file all
    // fall back to glowmoth.dat, and openedFrom names the file actually used.
    for (const Case& c : {Case{"program", "appended", "program"}, Case{"plain", "side", "glowmoth.dat"},
                          Case{nullptr, "side", "glowmoth.dat"}, Case{"", "side", "glowmoth.dat"},
                          Case{"missing", "side", "glowmoth.dat"}}) {
        const char* openedFrom = nullptr;
        std::unique_ptr<Archive> archive(openStartupArchive(c.executable, &openedFrom));
        ASSERT_NE(archive, nullptr) << (c.executable ? c.executable : "(null)");
        EXPECT_EQ(origin(archive.get()), c.origin);
        EXPECT_STREQ(openedFrom, c.openedFrom);
    }

    fs::remove("glowmoth.dat");
    const char* untouched = "untouched";
    // With no side file either, the result is null and openedFrom keeps its old value; the second
    // argument may also be left out.
    EXPECT_EQ(openStartupArchive("plain", &untouched), nullptr);
    EXPECT_STREQ(untouched, "untouched");
    EXPECT_EQ(openStartupArchive(nullptr), nullptr);

    fs::current_path(previous);
    fs::remove_all(folder);
}

}  // namespace
