// The built program as a whole process: what start-up does with the
// command line, the archive and the screen, seen from outside.
#include "ProcessSupport.h"
#include "TestArchive.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// GLOWMOTH_BINARY_DIR comes from the build; each test copies this binary rather than running it in
// place.
const std::string builtProgram = GLOWMOTH_BINARY_DIR "/bin/glowmoth";

// The title line and then the message lines, as the default error sink writes them to stderr when
// there is no display (see ErrorReportDefault in StartupTest).
const char missingArchiveReport[] =
    "Glowmoth Initialization Error\n"
    "Cannot open data storage!\n"
    "Missing file: executable itself or glowmoth.dat\n"
    "You may need to reinstall the demo.\n";

// A fresh working folder per test, removed afterwards.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/glowmoth-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        program = (folder / "glowmoth").string();
        // Every test starts from a copy with no archive beside it; a test that needs one writes
        // glowmoth.dat into the folder itself.
        ASSERT_TRUE(copyBareProgram(builtProgram, program));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Headless, no box on failure (no display), start-up traced, and the
    // loop ended shortly after it starts.
    ChildProcess::EnvChanges headless() const {
        return {{"DISPLAY", std::nullopt},
                {"SDL_VIDEODRIVER", std::string("dummy")},
                {"GLOWMOTH_SPEECH", std::string("silent")},
                {"GLOWMOTH_TRACE", std::string("1")},
                {"GLOWMOTH_TEST_QUIT_MS", std::string("200")}};
    }

    fs::path folder;
    std::string program;  // a copy that carries no archive
};

// With "w" the windowed path is taken; the missing "setVideoMode" trace line shows the archive is
// looked for before any video mode is set.
TEST_F(ProgramTest, WithoutAnyArchiveReportsItBeforeAnyVideoModeAndExitsWith1) {
    ChildProcess child({program, "w"}, headless(), folder.string());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitForExit(30)) << child.stderrText();
    EXPECT_EQ(child.exitStatus(), 1);
    EXPECT_NE(child.stderrText().find(missingArchiveReport), std::string::npos) << child.stderrText();
    EXPECT_EQ(child.stderrText().find("setVideoMode"), std::string::npos) << child.stderrText();
}

// A live voice on SDL's dummy sound driver holds SDL's audio; it has to let
// go before SDL quits, after a show and when start-up fails for want of an
// archive alike.
TEST_F(ProgramTest, NothingIsCalledInSdlAfterSdlQuits) {
    auto env = headless();
    env["GLOWMOTH_SPEECH"] = std::string("live");
    env["SDL_AUDIODRIVER"] = std::string("dummy");
    // The probe library, built from SdlQuitProbe.c, reports that SDL_Quit ran and names any of its
    // probed SDL calls that come after it.
    env["LD_PRELOAD"] = std::string(GLOWMOTH_BINARY_DIR "/lib/libsdl_quit_probe.so");
    // The probe comes before the sanitizers' runtime in the process.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Without verify_asan_link_order=0 the sanitizer runtime refuses to start when another
    // preloaded library comes before it; appending keeps any options the caller already set.
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    // Both passes share one folder: the first has no archive and must exit with 1 and the report,
    // the second writes glowmoth.dat first and must exit with 0.
    for (const bool withArchive : {false, true}) {
        if (withArchive) {
            ASSERT_TRUE(writeTestArchive((folder / "glowmoth.dat").string(), "side"));
        }
        ChildProcess child({program, "w"}, env, folder.string());
        ASSERT_TRUE(child.waitForExit(60)) << child.stderrText();
        const std::string& err = child.stderrText();
        EXPECT_EQ(child.exitStatus(), withArchive ? 0 : 1) << err;
        EXPECT_EQ(err.find(missingArchiveReport) != std::string::npos, !withArchive) << err;
        // SDL_Quit must have run, and the absence of any "after SDL_Quit" line shows that none of
        // the probed calls came later.
        EXPECT_NE(err.find("sdl-probe: SDL_Quit\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("after SDL_Quit"), std::string::npos) << err;
    }
}

TEST_F(ProgramTest, WhenSdlCannotStartItReportsSdlsOwnTextAndExitsWith1) {
    auto env = headless();
    // An unknown driver makes SDL start-up fail.
    env["SDL_VIDEODRIVER"] = std::string("no-such-driver");
    ChildProcess child({program}, env, folder.string());
    ASSERT_TRUE(child.waitForExit(30)) << child.stderrText();
    EXPECT_EQ(child.exitStatus(), 1);
    const std::string& err = child.stderrText();
    const std::string title = "Unable to init SDL\n";
    // The title is 19 bytes with its newline, so stderr must start with exactly those bytes and,
    // by the check below, be at least 21 bytes long.
    ASSERT_EQ(err.compare(0, title.size(), title), 0) << err;
    // SDL's text follows on its own line, whatever it says.
    EXPECT_GT(err.size(), title.size() + 1) << err;
    // The folder holds no archive, so the absence of the missing-archive report shows that SDL
    // start-up is tried and fails before the archive is looked for.
    EXPECT_EQ(err.find("Glowmoth Initialization Error"), std::string::npos);
}

// Without arguments the archive comes from the working folder's file and the screen is fullscreen,
// as the traced lines show.
TEST_F(ProgramTest, StartsFromGlowmothDatInTheWorkingFolder) {
    ASSERT_TRUE(writeTestArchive((folder / "glowmoth.dat").string(), "side"));
    ChildProcess child({program}, headless(), folder.string());
    ASSERT_TRUE(child.waitForExit(60)) << child.stderrText();
    EXPECT_EQ(child.exitStatus(), 0) << child.stderrText();
    const std::string& err = child.stderrText();
    EXPECT_NE(err.find("glowmoth: archive glowmoth.dat\n"), std::string::npos) << err;
    EXPECT_NE(err.find("glowmoth: screen 640x480x32 fullscreen\n"), std::string::npos) << err;
    EXPECT_NE(err.find("glowmoth: pointer hidden\n"), std::string::npos) << err;
}

TEST_F(ProgramTest, ShutsDownTheArchiveBeforeTheVoice) {
    ASSERT_TRUE(writeTestArchive((folder / "glowmoth.dat").string(), "side"));
    ChildProcess child({program, "w"}, headless(), folder.string());
    ASSERT_TRUE(child.waitForExit(60)) << child.stderrText();
    EXPECT_EQ(child.exitStatus(), 0) << child.stderrText();
    const std::string& err = child.stderrText();
    // find gives the first occurrence of each line, so the checks below order the first screen,
    // application, archive and speech lines in that sequence.
    const std::size_t screen = err.find("glowmoth: screen ");
    const std::size_t application = err.find("glowmoth: application deleted\n");
    const std::size_t archive = err.find("glowmoth: archive deleted\n");
    const std::size_t speech = err.find("glowmoth: speech stopped\n");
    ASSERT_NE(screen, std::string::npos) << err;
    ASSERT_NE(application, std::string::npos) << err;
    ASSERT_NE(archive, std::string::npos) << err;
    ASSERT_NE(speech, std::string::npos) << err;
    EXPECT_LT(screen, application);
    EXPECT_LT(application, archive);
    EXPECT_LT(archive, speech);
}

TEST_F(ProgramTest, AnArchiveAppendedToTheExecutableWinsOverTheSideFile) {
    const fs::path copy = folder / "glowmoth-with-archive";
    fs::copy_file(program, copy);
    ASSERT_TRUE(writeTestArchive((folder / "appended.dat").string(), "appended"));
    // Only the copy carries the appended archive; appended.dat is removed so the side file is the
    // only other archive present.
    ASSERT_TRUE(appendFile((folder / "appended.dat").string(), copy.string()));
    fs::remove(folder / "appended.dat");
    ASSERT_TRUE(writeTestArchive((folder / "glowmoth.dat").string(), "side"));

    ChildProcess child({copy.string(), "w"}, headless(), folder.string());
    ASSERT_TRUE(child.waitForExit(60)) << child.stderrText();
    EXPECT_EQ(child.exitStatus(), 0) << child.stderrText();
    const std::string& err = child.stderrText();
    EXPECT_NE(err.find("glowmoth: archive /proc/self/exe\n"), std::string::npos) << err;
    // The side file's name never appears, so the appended archive is taken without the side file
    // being opened.
    EXPECT_EQ(err.find("glowmoth.dat"), std::string::npos) << err;
    EXPECT_NE(err.find("glowmoth: screen 640x480x32 window\n"), std::string::npos) << err;
}

TEST_F(ProgramTest, FindsItsOwnArchiveFromAPathOfAnyLength) {
    fs::path deep = folder;
    // Components of 101 bytes ("/" plus 100 characters) are added until the path reaches 600; from
    // a 28-byte folder name that takes six of them, 634 bytes.
    while (deep.string().size() < 600) {
        deep /= std::string(100, 'd');
    }
    ASSERT_TRUE(fs::create_directories(deep));
    const fs::path copy = deep / "glowmoth";
    fs::copy_file(program, copy);
    ASSERT_TRUE(writeTestArchive((folder / "appended.dat").string(), "appended"));
    ASSERT_TRUE(appendFile((folder / "appended.dat").string(), copy.string()));
    fs::remove(folder / "appended.dat");

    // The program runs from the top folder, which holds no glowmoth.dat, so only the program's own
    // file can supply the archive.
    ChildProcess child({copy.string(), "w"}, headless(), folder.string());
    ASSERT_TRUE(child.waitForExit(60)) << child.stderrText();
    EXPECT_EQ(child.exitStatus(), 0) << child.stderrText();
    EXPECT_NE(child.stderrText().find("glowmoth: archive /proc/self/exe\n"), std::string::npos)
        << child.stderrText();
}

TEST_F(ProgramTest, OnlyAWholeLowerCaseWArgumentGivesAWindow) {
    ASSERT_TRUE(writeTestArchive((folder / "glowmoth.dat").string(), "side"));
    struct Case {
        std::vector<std::string> args;
        const char* screen;
        const char* flags;
    };
    // The two flag values differ only in the top bit, which goes with fullscreen; only an exact
    // lower-case "w" among the arguments, wherever it stands, clears it.
    const Case cases[] = {
        {{}, "fullscreen", "0xc0000001"},       {{"w"}, "window", "0x40000001"},
        {{"W"}, "fullscreen", "0xc0000001"},    {{"-w"}, "fullscreen", "0xc0000001"},
        {{"window"}, "fullscreen", "0xc0000001"}, {{"x", "w", "y"}, "window", "0x40000001"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The label names only the first argument, so "x w y" shows as "x ...".
        const std::string label = c.args.empty() ? "no arguments" : c.args[0] + " ...";
        ChildProcess child(argv, headless(), folder.string());
        ASSERT_TRUE(child.waitForExit(60)) << label << child.stderrText();
        EXPECT_EQ(child.exitStatus(), 0) << label;
        const std::string& err = child.stderrText();
        EXPECT_NE(err.find(std::string("glowmoth: screen 640x480x32 ") + c.screen + "\n"), std::string::npos)
            << label << "\n" << err;
        // The first depth gives a surface, so it is the only mode set.
        EXPECT_NE(err.find(std::string("setVideoMode 640x480x32 flags ") + c.flags + ": ok"), std::string::npos)
            << label << "\n" << err;
        // No 24-bit attempt means the search stopped at the first depth.
        EXPECT_EQ(err.find("setVideoMode 640x480x24"), std::string::npos) << label;
    }
}

}  // namespace
