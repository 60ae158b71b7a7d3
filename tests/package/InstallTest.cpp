// The installed Glowmoth: the build is installed the way a package installs
// it (stripped, under a scratch DESTDIR) once for all the tests, which then
// look at the tree and run the installed programs from there.
#include "../app/ProcessSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// kAppId names the installed desktop entry and metainfo files, and kVersion is the text the tools'
// version output, the metadata's release and the manual pages must all carry.
const std::string kAppId = GLOWMOTH_APP_ID;
const std::string kVersion = GLOWMOTH_VERSION;

// Callers treat an empty result as the tool not being installed and fail with a hint to install
// it.
std::string tool(const std::string& name) { return findOnPath(name); }

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string, not an
// error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts newline characters, so an unterminated last line is not counted: "a\nb" gives 1 and
// "a\nb\n" gives 2.
int countLines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// The value of key in the [Desktop Entry] group of a desktop file.
std::string desktopValue(const std::string& entry, const std::string& key) {
    // Each group header line switches mainGroup on or off, so the same key in another group, such
    // as a desktop action, is skipped. The first match wins, and an absent key gives "". The '='
    // is part of the comparison: for key "Exec", a line "Exec=/usr/bin/glowmoth" matches its first
    // five characters and returns "/usr/bin/glowmoth", while "ExecX=..." does not match.
    std::istringstream in(entry);
    bool mainGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') mainGroup = line == "[Desktop Entry]";
        if (mainGroup && line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// Width and height from a PNG's header, big-endian at bytes 16 to 23.
bool pngSize(const fs::path& path, unsigned& width, unsigned& height) {
    const std::string bytes = readText(path);
    // 24 bytes cover the 8-byte signature, the IHDR length and type, and the two size fields; only
    // the "PNG" letters of the signature are checked.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return false;
    auto be32 = [&](std::size_t at) {
        unsigned value = 0;
        // Builds the value most significant byte first: bytes 00 00 01 00 give 256.
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    width = be32(16);
    height = be32(20);
    return true;
}

// A status of -1 means the child never started or did not exit in time; its output is then left
// empty.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& argv, const ChildProcess::EnvChanges& env = {}, const std::string& cwd = "",
        double seconds = 120) {
    ChildProcess child(argv, env, cwd);
    Outcome result;
    // waitForExit is given the limit in seconds; on failure the default Outcome comes back, so
    // callers see status -1.
    if (!child.started() || !child.waitForExit(seconds)) return result;
    result.status = child.exitStatus();
    result.out = child.stdoutText();
    result.err = child.stderrText();
    return result;
}

class Installed : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The scratch folder and the install result live
    // on the heap so that they outlive each test object and every test can reuse them.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/glowmoth-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        destdir = new fs::path(pattern);
        // The same step CPack takes for the package: install, strip the
        // programs, give the show and the renderer their archive back.
        install = new Outcome(run({GLOWMOTH_CMAKE, "--install", GLOWMOTH_BINARY_DIR, "--strip"},
                              {{"DESTDIR", destdir->string()}}));
    }
    // The error_code overload keeps a failed removal from throwing during teardown.
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (destdir) fs::remove_all(*destdir, ignored);
        delete destdir;
        delete install;
        destdir = nullptr;
        install = nullptr;
    }
    // Every test first checks the shared install, so a failed install shows its output in each
    // test. Each test then gets a fresh, empty folder that holds no glowmoth.dat.
    void SetUp() override {
        ASSERT_EQ(install->status, 0) << install->out << install->err;
        char pattern[] = "/tmp/glowmoth-elsewhere-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        elsewhere = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(elsewhere, ignored);
    }

    // An absolute install path (as the menu entry names it) inside DESTDIR.
    static fs::path staged(const std::string& installed) { return destdir->string() + installed; }
    // staged joins by string concatenation because the install paths are absolute, and joining
    // with operator/ would replace DESTDIR instead of nesting under it.
    static fs::path bin(const std::string& name) { return staged(std::string(GLOWMOTH_FULL_BINDIR) + "/" + name); }
    static fs::path data(const std::string& name) { return staged(std::string(GLOWMOTH_FULL_DATADIR) + "/" + name); }
    static fs::path archive() { return data("glowmoth/glowmoth.dat"); }

    // Headless, silent, traced, and ended a moment after the show starts.
    static ChildProcess::EnvChanges headless() {
        // The show's trace lines on standard error are what the tests search, so GLOWMOTH_TRACE
        // must be set; the quit delay keeps each run far inside run's 120-second limit.
        return {{"DISPLAY", std::nullopt},
                {"SDL_VIDEODRIVER", std::string("dummy")},
                {"SDL_AUDIODRIVER", std::string("dummy")},
                {"GLOWMOTH_SPEECH", std::string("silent")},
                {"GLOWMOTH_TRACE", std::string("1")},
                {"GLOWMOTH_TEST_QUIT_MS", std::string("500")}};
    }

    // Runs the installed glowpack, not the build tree's, with the caller's arguments appended
    // after the program path.
    static Outcome glowpack(const std::vector<std::string>& args) {
        std::vector<std::string> argv{bin("glowpack").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    // Whether the ELF file still has its symbol table.
    static bool hasSymbolTable(const fs::path& program) {
        // A failed readelf run is recorded as a failure of the current test. The spaces around the
        // name keep longer section names that begin with .symtab from matching.
        const Outcome sections = run({tool("readelf"), "--section-headers", "--wide", program.string()});
        EXPECT_EQ(sections.status, 0) << sections.err;
        return sections.out.find(" .symtab ") != std::string::npos;
    }

    // destdir and install are shared by all tests of the suite; elsewhere belongs to one test.
    static fs::path* destdir;
    static Outcome* install;
    fs::path elsewhere;
};

fs::path* Installed::destdir = nullptr;
Outcome* Installed::install = nullptr;

TEST_F(Installed, EveryPieceLandsWhereItBelongs) {
    const std::string share = GLOWMOTH_FULL_DATADIR;
    const std::string man = GLOWMOTH_FULL_MANDIR;
    const std::vector<std::string> files = {
        share + "/glowmoth/glowmoth.dat",
        share + "/applications/" + kAppId + ".desktop",
        share + "/metainfo/" + kAppId + ".metainfo.xml",
        share + "/icons/hicolor/scalable/apps/glowmoth.svg",
        man + "/man1/glowmoth.1.gz",
        man + "/man1/glowpack.1.gz",
        man + "/man1/glowmoth-render.1.gz",
        share + "/doc/glowmoth/README.md",
        share + "/doc/glowmoth/LICENSE",
        share + "/doc/glowmoth/copyright",
        share + "/doc/glowmoth/changelog.gz",
    };
    for (const std::string& file : files) {
        EXPECT_TRUE(fs::is_regular_file(staged(file))) << file;
        // Masking with perms::all drops the setuid, setgid and sticky bits, so only the rwx bits
        // are compared.
        EXPECT_EQ(fs::status(staged(file)).permissions() & fs::perms::all, fs::perms(0644)) << file;
    }
    for (const char* program : {"glowmoth", "glowpack", "glowmoth-render"}) {
        EXPECT_EQ(fs::status(bin(program)).permissions() & fs::perms::all, fs::perms(0755)) << program;
    }
    // Each PNG is the size its folder promises, as icon themes expect.
    int pngs = 0;
    // The scalable SVG is skipped by its extension. For icons/hicolor/48x48/apps/glowmoth.png, the
    // grandparent folder "48x48" must match the PNG's own 48 by 48 header.
    for (const auto& entry : fs::recursive_directory_iterator(data("icons/hicolor"))) {
        if (entry.path().extension() != ".png") continue;
        ++pngs;
        EXPECT_EQ(entry.path().filename(), "glowmoth.png");
        const std::string folder = entry.path().parent_path().parent_path().filename().string();
        unsigned width = 0, height = 0;
        ASSERT_TRUE(pngSize(entry.path(), width, height)) << entry.path();
        EXPECT_EQ(folder, std::to_string(width) + "x" + std::to_string(height)) << entry.path();
    }
    EXPECT_GE(pngs, 4);
}

TEST_F(Installed, StrippedProgramsStillCarryTheWholeArchive) {
    // The stand-alone archive's listing is the reference that each program's carried copy must
    // reproduce exactly.
    const Outcome standalone = glowpack({"list", archive().string()});
    ASSERT_EQ(standalone.status, 0) << standalone.err;
    EXPECT_EQ(countLines(standalone.out), 19) << standalone.out;
    for (const char* program : {"glowmoth", "glowmoth-render"}) {
        // A program that has lost its symbol table but can still be listed by glowpack has kept
        // its archive through stripping.
        EXPECT_FALSE(hasSymbolTable(bin(program))) << program << " was not stripped";
        const Outcome carried = glowpack({"list", bin(program).string()});
        EXPECT_EQ(carried.status, 0) << program << ": " << carried.err;
        EXPECT_EQ(carried.out, standalone.out) << program;
    }
    EXPECT_FALSE(hasSymbolTable(bin("glowpack")));
}

TEST_F(Installed, InstallingAgainAppendsNothingMore) {
    // Installing into the same DESTDIR a second time must leave the program's size unchanged, and
    // its archive must still verify.
    const auto before = fs::file_size(bin("glowmoth"));
    const Outcome again = run({GLOWMOTH_CMAKE, "--install", GLOWMOTH_BINARY_DIR, "--strip"},
                          {{"DESTDIR", destdir->string()}});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(fs::file_size(bin("glowmoth")), before);
    EXPECT_EQ(glowpack({"verify", bin("glowmoth").string()}).status, 0);
}

TEST_F(Installed, TheShowPlaysFromAnyFolder) {
    // The working folder holds no archive, so the trace must name the running executable as the
    // archive.
    const Outcome show = run({bin("glowmoth").string(), "w"}, headless(), elsewhere.string());
    EXPECT_EQ(show.status, 0) << show.err;
    // Its own file, not a glowmoth.dat: there is none in that folder.
    EXPECT_NE(show.err.find("glowmoth: archive /proc/self/exe\n"), std::string::npos) << show.err;
    EXPECT_NE(show.err.find("glowmoth: pictures 19 of 19\n"), std::string::npos) << show.err;
}

// A packaging tool that strips the program after us takes the archive off
// with the symbols. The menu entry starts the show in the folder of the
// stand-alone archive, where such a copy still finds its pictures.
TEST_F(Installed, AStrippedCopyPlaysFromTheMenuEntrysFolderOnly) {
    const std::string entry = readText(data("applications/" + kAppId + ".desktop"));
    const std::string exec = desktopValue(entry, "Exec");
    const std::string path = desktopValue(entry, "Path");
    // The menu entry must start the installed program, and its working folder must be the one
    // holding the stand-alone archive.
    EXPECT_EQ(exec, std::string(GLOWMOTH_FULL_BINDIR) + "/glowmoth");
    ASSERT_EQ(path, std::string(GLOWMOTH_FULL_DATADIR) + "/glowmoth");
    EXPECT_TRUE(fs::is_regular_file(staged(exec)));

    const fs::path copy = elsewhere / "glowmoth";
    // strip -o writes a separate copy, so the installed program stays intact for the other tests.
    const Outcome strip = run({GLOWMOTH_STRIP, "-o", copy.string(), bin("glowmoth").string()});
    ASSERT_EQ(strip.status, 0) << strip.err;
    // When the copy can still be listed, strip did not remove the archive, and the checks below
    // would prove nothing.
    ASSERT_NE(glowpack({"list", copy.string()}).status, 0) << "strip kept the archive: nothing to test";

    // Started in the menu entry's folder, the stripped copy finds glowmoth.dat by its relative
    // name.
    const Outcome fromMenu = run({copy.string(), "w"}, headless(), staged(path).string());
    EXPECT_EQ(fromMenu.status, 0) << fromMenu.err;
    EXPECT_NE(fromMenu.err.find("glowmoth: archive glowmoth.dat\n"), std::string::npos) << fromMenu.err;
    EXPECT_NE(fromMenu.err.find("glowmoth: pictures 19 of 19\n"), std::string::npos) << fromMenu.err;

    // Elsewhere the stripped copy has no archive to find, so it must fail with exit status 1 and
    // an initialization error.
    const Outcome fromElsewhere = run({copy.string(), "w"}, headless(), elsewhere.string());
    EXPECT_EQ(fromElsewhere.status, 1) << fromElsewhere.err;
    EXPECT_NE(fromElsewhere.err.find("Glowmoth Initialization Error"), std::string::npos) << fromElsewhere.err;
}

TEST_F(Installed, ToolsPrintTheirVersionAndTheShowIgnoresTheQuestion) {
    for (const char* program : {"glowpack", "glowmoth-render"}) {
        const Outcome version = run({bin(program).string(), "--version"});
        EXPECT_EQ(version.status, 0) << program;
        // The expected output is the program's name, a space, the version and a newline, for
        // example "glowpack 1.2.3\n".
        EXPECT_EQ(version.out, std::string(program) + " " + kVersion + "\n");
    }
    // The show prints nothing on standard output for these options and plays all its pictures
    // anyway.
    const Outcome show = run({bin("glowmoth").string(), "--version", "--help"}, headless(), elsewhere.string());
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out, "");
    EXPECT_NE(show.err.find("glowmoth: pictures 19 of 19\n"), std::string::npos) << show.err;
}

TEST_F(Installed, MenuEntryAndMetadataPassTheirValidators) {
    const std::string desktopFileValidate = tool("desktop-file-validate");
    const std::string appstreamcli = tool("appstreamcli");
    ASSERT_FALSE(desktopFileValidate.empty()) << "desktop-file-validate is missing: run scripts/install-deps.sh";
    ASSERT_FALSE(appstreamcli.empty()) << "appstreamcli is missing: run scripts/install-deps.sh";

    const Outcome desktop = run({desktopFileValidate, data("applications/" + kAppId + ".desktop").string()});
    EXPECT_EQ(desktop.status, 0) << desktop.out << desktop.err;
    // Success is not enough: any output at all, hints included, fails the test.
    EXPECT_EQ(desktop.out + desktop.err, "");

    const fs::path metainfo = data("metainfo/" + kAppId + ".metainfo.xml");
    const Outcome appstream = run({appstreamcli, "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(appstream.status, 0) << appstream.out << appstream.err;
    // Remarks ("I:") may differ between AppStream releases; warnings and
    // errors may not appear at all.
    for (const char* severity : {"E: ", "W: "}) {
        // Prepending a newline lets a tag at the very start of the output match too; "W: x"
        // becomes "\nW: x" and is found.
        EXPECT_EQ(("\n" + appstream.out).find(std::string("\n") + severity), std::string::npos) << appstream.out;
    }
    const std::string metadata = readText(metainfo);
    EXPECT_NE(metadata.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(metadata.find("<release version=\"" + kVersion + "\""), std::string::npos);
}

TEST_F(Installed, ManualPagesRenderWithoutAWarning) {
    const std::string man = tool("man");
    ASSERT_FALSE(man.empty()) << "man is missing: run scripts/install-deps.sh";
    for (const char* page : {"glowmoth", "glowpack", "glowmoth-render"}) {
        const fs::path file = staged(std::string(GLOWMOTH_FULL_MANDIR) + "/man1/" + page + ".1.gz");
        // A fixed width and locale make the rendering independent of the terminal and environment
        // running the test.
        const Outcome shown = run({man, "--warnings", "-l", file.string()},
                              {{"MANWIDTH", std::string("80")}, {"LC_ALL", std::string("C.UTF-8")},
                               {"MAN_KEEP_FORMATTING", std::nullopt}});
        EXPECT_EQ(shown.status, 0) << page << ": " << shown.err;
        // With --warnings, any formatting warning goes to standard error, so an empty stream means
        // the page rendered cleanly.
        EXPECT_EQ(shown.err, "") << page;
        EXPECT_NE(shown.out.find("NAME"), std::string::npos) << page;
        // Each page must carry "Glowmoth" followed by the installed version somewhere in its
        // rendered text.
        EXPECT_NE(shown.out.find("Glowmoth " + kVersion), std::string::npos) << page;
    }
}

}  // namespace
