// glowpack end to end: each test runs the tool in a scratch folder and
// looks at its exit status, its output and the files it leaves.
#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"

#include "../archive/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    // out and err hold everything the run wrote to standard output and standard error.
    int status = -1;  // the exit status, -1 when it did not exit
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Byte for byte, embedded NULs kept, so comparisons with data files are exact.
std::string asText(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

class GlowpackTest : public ::testing::Test {
protected:
    // Starts glowpack with the arguments in the scratch folder; inChild runs
    // in the child just before the program replaces it.
    pid_t start(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
        // The child moves into the scratch folder so relative arguments name its files, writes
        // stdout and stderr to capture files there and reads stdin from /dev/null so it never
        // waits on a terminal; setup failure exits 126 and a failed exec 127, both seen as plain
        // exit statuses, and a failed fork returns -1, which finish accepts.
        const std::string outPath = dir.file(".stdout");
        const std::string errPath = dir.file(".stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // Runs after the redirections, so limits, environment or signal dispositions it sets
            // carry across execv.
            if (inChild) inChild();
            std::vector<char*> argv;
            // argv[0] is the program's path, then the arguments, closed by the null pointer execv
            // requires.
            argv.push_back(const_cast<char*>(GLOWPACK_PATH));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(GLOWPACK_PATH, argv.data());
            // Reached only when execv fails.
            _exit(127);
        }
        return pid;
    }

    // Waits for a started glowpack and collects what it left.
    ToolRun finish(pid_t pid) {
        // status stays -1 and signal 0 when the wait fails or pid is not positive.
        ToolRun run;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        }
        const std::string outPath = dir.file(".stdout");
        const std::string errPath = dir.file(".stderr");
        run.out = asText(readFile(outPath));
        run.err = asText(readFile(errPath));
        // Removing the capture files keeps them out of listing() and out of the file counts some
        // tests make.
        std::remove(outPath.c_str());
        std::remove(errPath.c_str());
        return run;
    }

    ToolRun glowpack(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
        return finish(start(args, inChild));
    }

    // The names in a folder of the scratch folder (or the scratch folder itself).
    std::set<std::string> listing(const std::string& folder = "") {
        // A missing folder gives an empty set rather than a failure; "." and ".." are skipped.
        std::set<std::string> names;
        if (DIR* d = opendir(folder.empty() ? dir.path().c_str() : path(folder).c_str())) {
            while (const dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
            }
            closedir(d);
        }
        return names;
    }

    std::string path(const std::string& name) const { return dir.file(name); }

    void put(const std::string& name, const ByteVector& bytes) {
        // Each parent folder is made one level at a time, mkdir errors for existing ones ignored:
        // "pics/deep/notes.txt" makes "pics", then "pics/deep".
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos) {
            std::string partial;
            std::stringstream parts(name.substr(0, slash));
            for (std::string part; std::getline(parts, part, '/');) {
                partial += (partial.empty() ? "" : "/") + part;
                mkdir(dir.file(partial).c_str(), 0755);
            }
        }
        // An ASSERT in a helper returns only from the helper, not from the calling test.
        ASSERT_TRUE(writeFile(dir.file(name), bytes));
    }

    // A small folder of files of every kind the show could carry.
    std::vector<std::pair<std::string, ByteVector>> folder() {
        // A nested path, a zero-byte file, a one-byte file and a 4097-byte noise file besides text
        // and noise pictures; list output is compared against this order.
        return {{"pics/2t1.png", sampleNoise(7728, 1)},
                {"pics/2t2.png", sampleText(13163)},
                {"pics/deep/notes.txt", sampleText(301)},
                {"pics/empty", {}},
                {"pics/one", {42}},
                {"pics/odd", sampleNoise(4097, 3)}};
    }

    std::vector<std::string> lines(const std::string& text) {
        // A trailing newline adds no empty element; a last unterminated line is still kept.
        std::vector<std::string> result;
        std::stringstream s(text);
        for (std::string line; std::getline(s, line);) result.push_back(line);
        return result;
    }

    ScratchDir dir;
};

TEST_F(GlowpackTest, HelpAndUsageErrors) {
    // Both spellings print usage to stdout and exit 0.
    for (const char* flag : {"--help", "-h"}) {
        const ToolRun help = glowpack({flag});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("create ARCHIVE [-c WORD] [-d WORD] FILE..."), std::string::npos);
    }
    // --help after a command succeeds too.
    EXPECT_EQ(glowpack({"list", "--help"}).status, 0);

    // Missing operands, an unknown command or option, a non-numeric word, a word past 32 bits, an
    // extra operand: each must exit 2 with a message on stderr.
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"frobnicate"},
        {"create"},
        {"create", "a.dat"},
        {"create", "a.dat", "-c"},
        {"create", "a.dat", "-c", "zlib", "f"},
        {"create", "a.dat", "-c", "0x100000000", "f"},
        {"create", "a.dat", "-x", "f"},
        {"list"},
        {"list", "a", "b"},
        {"cat", "a"},
        {"extract"},
        {"extract", "a.dat", "-o"},
        {"append", "x"},
        {"verify"},
        {"codecs", "extra"},
    };
    for (const auto& args : usage) {
        const ToolRun r = glowpack(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]) << " " << args.size();
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(GlowpackTest, RoundTripsAFolderUnderEveryCodecWord) {
    const auto files = folder();
    // Slots 3 and 5 are placeholders that each round fills with the entry word and the directory
    // word.
    std::vector<std::string> args = {"create", "a.dat", "-c", "", "-d", ""};
    for (const auto& f : files) {
        put(f.first, f.second);
        args.push_back(f.first);
    }
    // Compressors 0 and 1 and best selection 0xFFFF, under no filter, filters 1, 2 and 3, Murk
    // 0x74 and the pair 0x7403.
    const std::uint32_t words[] = {0x00000000, 0x00000001, 0x0000FFFF, 0x00010001, 0x00020000, 0x0002FFFF,
                                   0x00030001, 0x74000000, 0x74000001, 0x7400FFFF, 0x7403FFFF, 0x74010000};
    for (std::uint32_t word : words) {
        char text[16];
        // The entry word is given in hex with a 0x prefix, the directory word in decimal.
        std::snprintf(text, sizeof text, "0x%08X", word);
        args[3] = text;
        args[5] = word == 0 ? "0" : std::to_string(word);  // decimal works too
        const ToolRun created = glowpack(args);
        ASSERT_EQ(created.status, 0) << text << ": " << created.err;

        const ToolRun listed = glowpack({"list", "a.dat"});
        ASSERT_EQ(listed.status, 0) << text;
        const auto rows = lines(listed.out);
        ASSERT_EQ(rows.size(), files.size()) << text;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::stringstream row(rows[i]);
            std::string size, packed, stored, chain, name;
            // Columns are unpacked size, packed length, stored word, codec chain, entry name.
            row >> size >> packed >> stored >> chain >> name;
            EXPECT_EQ(name, files[i].first) << text;
            EXPECT_EQ(size, std::to_string(files[i].second.size())) << text;
            // The stored word prints as "0x" and eight hex digits, ten characters.
            EXPECT_EQ(stored.size(), 10u);
            const std::uint32_t storedWord = static_cast<std::uint32_t>(std::stoul(stored, nullptr, 16));
            // Best selection never reaches the directory; a real compressor replaces 0xFFFF.
            EXPECT_NE(storedWord & 0xFFFF, 0xFFFFu) << text;
            // The filter half is kept as asked.
            EXPECT_EQ(storedWord & 0xFFFF0000u, word & 0xFFFF0000u) << text;

            const ToolRun cat = glowpack({"cat", "a.dat", files[i].first});
            EXPECT_EQ(cat.status, 0) << text;
            EXPECT_EQ(cat.out, asText(files[i].second)) << text << " " << files[i].first;
        }
        const ToolRun verified = glowpack({"verify", "a.dat"});
        EXPECT_EQ(verified.status, 0) << text << verified.out;
        // verify prints nothing when every entry reads back.
        EXPECT_EQ(verified.out, "");

        const ToolRun extracted = glowpack({"extract", "a.dat", "-o", "out"});
        ASSERT_EQ(extracted.status, 0) << text << extracted.err;
        for (const auto& f : files) EXPECT_EQ(readFile(path("out/" + f.first)), f.second) << text;
        // Removing out makes each round extract into an empty folder, so files left by earlier
        // rounds can't satisfy the check.
        ASSERT_EQ(std::system(("rm -rf '" + path("out") + "'").c_str()), 0);
    }
}

TEST_F(GlowpackTest, ListLineFormat) {
    put("a", bytesOf("hello"));
    put("dir/b", sampleText(5000));
    ASSERT_EQ(glowpack({"create", "x.dat", "-c", "0x00020001", "dir/b"}).status, 0);
    ASSERT_EQ(glowpack({"create", "y.dat", "-c", "0", "a"}).status, 0);
    // With None a 5-byte entry's packed length equals its size.
    EXPECT_EQ(glowpack({"list", "y.dat"}).out, "5 5 0x00000000 None a\n");

    const ToolRun x = glowpack({"list", "x.dat"});
    Archive* archive = openArchive(path("x.dat").c_str());
    ASSERT_NE(archive, nullptr);
    const ByteVector file = readFile(path("x.dat"));
    // entryPosition gives the block's offset in the file, where the length word that list prints
    // as packed sits.
    const std::uint32_t packed = getLE32(file, archive->entryPosition("dir/b"));
    delete archive;
    EXPECT_EQ(x.out, "5000 " + std::to_string(packed) + " 0x00020001 Delta16+ZLIB dir/b\n");

    // The high half 0x7402 carries Murk and Delta16 together with best selection; for text ZLIB
    // wins, stored as 0x74020001 with chain Delta16+ZLIB+Murk.
    ASSERT_EQ(glowpack({"create", "z.dat", "-c", "0x7402FFFF", "dir/b"}).status, 0);
    EXPECT_NE(glowpack({"list", "z.dat"}).out.find(" 0x74020001 Delta16+ZLIB+Murk dir/b\n"), std::string::npos);
}

TEST_F(GlowpackTest, DefaultIsBestSelection) {
    put("text", sampleText(4000));
    put("noise", sampleNoise(3000));
    // Without -c or -d, the entries and the directory all go through best selection.
    ASSERT_EQ(glowpack({"create", "a.dat", "text", "noise"}).status, 0);
    const auto rows = lines(glowpack({"list", "a.dat"}).out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find(" 0x00000001 ZLIB text"), std::string::npos);
    // Noise is stored as it is, so its packed length is its 3000 bytes.
    EXPECT_EQ(rows[1], "3000 3000 0x00000000 None noise");
    // The directory went through best selection too: its stored word names
    // a real compressor.
    const ByteVector file = readFile(path("a.dat"));
    EXPECT_LE(getLE32(file, getLE32(file, 4)), 1u);
}

TEST_F(GlowpackTest, ReadsAHandWrittenArchive) {
    // No writer involved: a 12-byte header (directory at 12 + 4 + 3 = 19, 14 + 8 = 22 bytes long),
    // one 3-byte block, a directory header (word 0, packed length 22), one record and a footer.
    ByteVector a;
    putBytes(a, "WQX3");
    putLE32(a, 12 + 4 + 3);
    putLE32(a, 14 + 8);
    putLE32(a, 3), putBytes(a, "abc");
    putLE32(a, 0), putLE32(a, 22);
    putLE32(a, 3), putLE32(a, 12), putLE32(a, 0), putLE16(a, 8), putBytes(a, "hand.txt");
    // a.size() is 49 here, so the footer records 57.
    putLE32(a, static_cast<std::uint32_t>(a.size() + 8));
    putBytes(a, "3WQX");
    put("hand.dat", a);
    EXPECT_EQ(glowpack({"list", "hand.dat"}).out, "3 3 0x00000000 None hand.txt\n");
    EXPECT_EQ(glowpack({"cat", "hand.dat", "hand.txt"}).out, "abc");
    EXPECT_EQ(glowpack({"verify", "hand.dat"}).status, 0);
    // Without -o, extract writes into the current folder, the scratch folder.
    ASSERT_EQ(glowpack({"extract", "hand.dat"}).status, 0);
    EXPECT_EQ(readFile(path("hand.txt")), bytesOf("abc"));
}

TEST_F(GlowpackTest, AppendToAnExecutable) {
    put("pic", sampleText(2000));
    put("program", sampleNoise(10000, 8));
    ASSERT_EQ(glowpack({"create", "a.dat", "pic"}).status, 0);
    // The target file comes first, then the archive to append.
    const ToolRun appended = glowpack({"append", "program", "a.dat"});
    ASSERT_EQ(appended.status, 0) << appended.err;

    ByteVector expected = sampleNoise(10000, 8);
    // The program's bytes stay as they were and the archive's bytes follow unchanged.
    putBytes(expected, readFile(path("a.dat")));
    EXPECT_EQ(readFile(path("program")), expected);
    EXPECT_EQ(glowpack({"cat", "program", "pic"}).out, asText(sampleText(2000)));
    EXPECT_EQ(glowpack({"list", "program"}).status, 0);

    // The program now carries an archive but is no stand-alone archive.
    const ToolRun again = glowpack({"append", "a.dat", "program"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("stand-alone"), std::string::npos);
    // A missing target or a missing archive both fail with status 1.
    EXPECT_EQ(glowpack({"append", "missing", "a.dat"}).status, 1);
    EXPECT_EQ(glowpack({"append", "program", "missing"}).status, 1);
}

TEST_F(GlowpackTest, FailuresExitOneWithAMessage) {
    put("pic", sampleText(2000));
    put("junk", sampleNoise(500));
    ASSERT_EQ(glowpack({"create", "a.dat", "pic"}).status, 0);
    // Each case fails at run time, not in parsing, so it must exit 1 rather than 2.
    const std::vector<std::vector<std::string>> failures = {
        {"cat", "a.dat", "missing"},
        {"cat", "nothere.dat", "pic"},
        {"list", "junk"},
        {"verify", "nothere.dat"},
        {"extract", "a.dat", "-o", "out", "missing"},
        {"create", "b.dat", "pic", "nothere"},
        {"create", "b.dat", "-c", "0x00000101", "pic"},
        {"create", "b.dat", "-d", "0x00050000", "pic"},
    };
    for (const auto& args : failures) {
        const ToolRun r = glowpack(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        const auto errLines = lines(r.err);
        ASSERT_FALSE(errLines.empty()) << args[0];
        // The first line of stderr starts with "glowpack: ".
        EXPECT_EQ(errLines[0].rfind("glowpack: ", 0), 0u) << r.err;
    }
}

TEST_F(GlowpackTest, FailedCreateLeavesTheOldArchiveAndNoTemporaryFile) {
    put("pic", sampleText(2000));
    ASSERT_EQ(glowpack({"create", "a.dat", "pic"}).status, 0);
    const ByteVector before = readFile(path("a.dat"));
    // "missing" does not exist, so this create fails partway.
    EXPECT_EQ(glowpack({"create", "a.dat", "pic", "missing"}).status, 1);
    EXPECT_EQ(readFile(path("a.dat")), before);
    const ToolRun listing = glowpack({"list", "a.dat"});
    // ls -A also counts dot-named files, so a leftover hidden temporary file would break the count
    // of 2; finish has already removed the capture files.
    EXPECT_EQ(listing.status, 0);
    // Only the files the test made are left.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 2").c_str()), 0);
}

TEST_F(GlowpackTest, ExtractRefusesNamesOutsideTheFolder) {
    // The writer accepts these names; only extraction judges them.
    ArchiveWriter* writer = createArchive(path("evil.dat").c_str());
    ASSERT_NE(writer, nullptr);
    // A parent-relative path, an absolute one, one that climbs out through a subfolder, a bare
    // "..", and one ordinary name.
    for (const char* name : {"../escape", "/tmp/glowpack-absolute-escape", "a/../../escape2", "..", "fine/x"}) {
        ASSERT_GT(writer->addEntry(name, "boo", 3, 0), 0u);
    }
    ASSERT_EQ(writer->finish(0), 1);
    mkdir(path("inside").c_str(), 0755);

    const ToolRun all = glowpack({"extract", "evil.dat", "-o", "inside"});
    EXPECT_EQ(all.status, 1);
    // One stderr line per refused name, four; the ordinary entry is still extracted, and the run
    // exits 1.
    EXPECT_EQ(lines(all.err).size(), 4u) << all.err;
    EXPECT_EQ(readFile(path("inside/fine/x")), bytesOf("boo"));
    struct stat info {};
    EXPECT_NE(stat(path("escape").c_str(), &info), 0);
    EXPECT_NE(stat(path("escape2").c_str(), &info), 0);
    EXPECT_NE(stat("/tmp/glowpack-absolute-escape", &info), 0);

    // Naming a refused entry outright is refused as well.
    const ToolRun named = glowpack({"extract", "evil.dat", "-o", "inside", "../escape"});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(stat(path("escape").c_str(), &info), 0);
}

TEST_F(GlowpackTest, VerifyReportsBadEntries) {
    put("good", sampleText(3000));
    put("bad", sampleText(5000));
    ASSERT_EQ(glowpack({"create", "a.dat", "-c", "1", "good", "bad"}).status, 0);
    Archive* archive = openArchive(path("a.dat").c_str());
    ASSERT_NE(archive, nullptr);
    const std::uint32_t at = archive->entryPosition("bad");
    delete archive;
    ByteVector file = readFile(path("a.dat"));
    // 4 skips the block's length word, 4 ZLIB's size field, 2 the zlib header.
    file[at + 4 + 4 + 2] ^= 0x5A;  // inside bad's zlib stream, past its header
    put("a.dat", file);

    const ToolRun r = glowpack({"verify", "a.dat"});
    EXPECT_EQ(r.status, 1);
    const auto rows = lines(r.out);
    // verify reports on stdout, one line per unreadable entry, name first.
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0].rfind("bad: ", 0), 0u);
    EXPECT_EQ(glowpack({"cat", "a.dat", "bad"}).status, 1);
    EXPECT_EQ(glowpack({"cat", "a.dat", "good"}).out, asText(sampleText(3000)));
}

TEST_F(GlowpackTest, CodecsInRegistryOrder) {
    const ToolRun r = glowpack({"codecs"});
    EXPECT_EQ(r.status, 0);
    const auto rows = lines(r.out);
    // Six codecs; only the first line's start is checked.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].rfind("00000001 ZLIB ZLIB data compression library", 0), 0u);
    EXPECT_EQ(rows[1], "74000000 Murk Murk WQX Filter");
    EXPECT_EQ(rows[2], "00000000 None No compression");
    EXPECT_EQ(rows[3], "00010000 Delta8 8-bit delta encoding");
    EXPECT_EQ(rows[4], "00030000 Delta32 32-bit delta encoding");
    EXPECT_EQ(rows[5], "00020000 Delta16 16-bit delta encoding");
}

// An archive of the given entries, each stored with codec word 0.
void writeArchive(const std::string& archivePath, const std::vector<std::pair<std::string, std::string>>& entries) {
    // Refused names would leave entryCount short, which the check below catches, since addEntry's
    // return is not looked at.
    ArchiveWriter* writer = createArchive(archivePath.c_str());
    ASSERT_NE(writer, nullptr);
    for (const auto& e : entries) {
        writer->addEntry(e.first.c_str(), e.second.data(), static_cast<std::uint32_t>(e.second.size()), 0);
    }
    ASSERT_EQ(writer->entryCount(), entries.size());
    ASSERT_EQ(writer->finish(0), 1);
}

bool isLink(const std::string& p, const std::string& target) {
    char buffer[256];
    // readlink does not terminate the buffer, so n gives the target's length.
    const ssize_t n = readlink(p.c_str(), buffer, sizeof buffer);
    return n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target;
}

TEST_F(GlowpackTest, ExtractNeverFollowsNorReplacesLinksTheFolderHolds) {
    // Each name meets a link set up below: data through a folder link to victim, leaf a link to a
    // file, dangling a link to a missing file, alias a link within out, hard a hard link to
    // victim/shared.
    writeArchive(path("links.dat"), {{"data/new", "evil"},
                                     {"leaf", "evil"},
                                     {"dangling", "evil"},
                                     {"alias/x", "evil"},
                                     {"hard", "evil"},
                                     {"ok/file", "fine"}});
    put("victim/target", bytesOf("precious"));
    put("victim/shared", bytesOf("shared"));
    put("out/real/keep", bytesOf("kept"));
    ASSERT_EQ(symlink("../victim", path("out/data").c_str()), 0);
    ASSERT_EQ(symlink("../victim/target", path("out/leaf").c_str()), 0);
    ASSERT_EQ(symlink("../victim/newfile", path("out/dangling").c_str()), 0);
    ASSERT_EQ(symlink("real", path("out/alias").c_str()), 0);
    // Sharing victim/shared's inode, writing through "hard" would change that file too.
    ASSERT_EQ(link(path("victim/shared").c_str(), path("out/hard").c_str()), 0);

    const ToolRun r = glowpack({"extract", "links.dat", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    const auto errLines = lines(r.err);
    // Four refusals in archive order, each quoting the name.
    ASSERT_EQ(errLines.size(), 4u) << r.err;
    const char* refused[] = {"'data/new'", "'leaf'", "'dangling'", "'alias/x'"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(errLines[i].find(refused[i]), std::string::npos) << errLines[i];

    // Nothing outside the folder changed, and every link is as it was.
    EXPECT_EQ(listing("victim"), (std::set<std::string>{"target", "shared"}));
    EXPECT_EQ(readFile(path("victim/target")), bytesOf("precious"));
    EXPECT_EQ(readFile(path("victim/shared")), bytesOf("shared"));
    EXPECT_TRUE(isLink(path("out/data"), "../victim"));
    EXPECT_TRUE(isLink(path("out/leaf"), "../victim/target"));
    EXPECT_TRUE(isLink(path("out/dangling"), "../victim/newfile"));
    EXPECT_TRUE(isLink(path("out/alias"), "real"));
    EXPECT_EQ(listing("out/real"), std::set<std::string>{"keep"});
    // A hard link is an ordinary file of the folder: it is replaced, not written through.
    EXPECT_EQ(readFile(path("out/hard")), bytesOf("evil"));
    EXPECT_EQ(readFile(path("out/ok/file")), bytesOf("fine"));
    // No temporary or stray files are left in out.
    EXPECT_EQ(listing("out"), (std::set<std::string>{"data", "leaf", "dangling", "alias", "real", "hard", "ok"}));
}

TEST_F(GlowpackTest, ExtractOnAFullDiskLeavesEveryOldFileWhole) {
    put("small", bytesOf("new small"));
    put("big", sampleNoise(20000));
    // -c 0 stores both as they are, so "big" needs its whole 20000 bytes on disk.
    ASSERT_EQ(glowpack({"create", "a.dat", "-c", "0", "small", "big"}).status, 0);
    put("out/small", bytesOf("old small"));
    put("out/big", bytesOf("old big"));
    // An unusual mode, to check that replacement keeps it.
    chmod(path("out/big").c_str(), 0604);

    // Files of this process may not grow past 8 KiB, as on a nearly full disk.
    const ToolRun r = glowpack({"extract", "a.dat", "-o", "out"}, [] {
        // Ignoring SIGXFSZ makes a capped write fail instead of killing the child; soft and hard
        // limits are both 8192, so glowpack can't raise them.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit cap{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &cap);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("big"), std::string::npos) << r.err;
    // "small" fits under the cap and is replaced.
    EXPECT_EQ(asText(readFile(path("out/small"))), "new small");
    EXPECT_EQ(asText(readFile(path("out/big"))), "old big");
    // No partial or temporary file is left.
    EXPECT_EQ(listing("out"), (std::set<std::string>{"small", "big"}));

    // Without the cap the file is replaced whole, keeping its mode.
    ASSERT_EQ(glowpack({"extract", "a.dat", "-o", "out"}).status, 0);
    EXPECT_TRUE(readFile(path("out/big")) == sampleNoise(20000));
    struct stat info {};
    ASSERT_EQ(stat(path("out/big").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
}

TEST_F(GlowpackTest, CreateReplacesOnlyRegularFiles) {
    put("pic", sampleText(2000));
    put("real.dat", bytesOf("keep"));
    // A FIFO, a folder and a symbolic link serve as targets create must refuse.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real.dat", path("link.dat").c_str()), 0);
    for (const char* target : {"fifo", "folder", "link.dat"}) {
        const ToolRun r = glowpack({"create", target, "pic"});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
    }
    struct stat info {};
    ASSERT_EQ(lstat(path("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(lstat(path("folder").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(listing("folder").empty());
    EXPECT_TRUE(isLink(path("link.dat"), "real.dat"));
    EXPECT_EQ(readFile(path("real.dat")), bytesOf("keep"));
    // Nothing new in the scratch folder, and the link's target kept its bytes.
    EXPECT_EQ(listing(), (std::set<std::string>{"pic", "real.dat", "fifo", "folder", "link.dat"}));

    // A regular file is replaced and keeps its mode.
    for (mode_t mode : {0640, 0600, 0755}) {
        // Each mode must survive the replacement.
        put("a.dat", bytesOf("old"));
        ASSERT_EQ(chmod(path("a.dat").c_str(), mode), 0);
        ASSERT_EQ(glowpack({"create", "a.dat", "pic"}).status, 0);
        ASSERT_EQ(stat(path("a.dat").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(glowpack({"cat", "a.dat", "pic"}).out, asText(sampleText(2000)));
    }
}

TEST_F(GlowpackTest, CreateRemovesItsTemporaryFileOnSignals) {
    put("pic", sampleText(2000));
    ASSERT_EQ(glowpack({"create", "a.dat", "pic"}).status, 0);
    const ByteVector before = readFile(path("a.dat"));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // glowpack blocks reading the pipe once it has made its temporary
        // file; the signal comes while it waits.
        ASSERT_EQ(mkfifo(path("slow").c_str(), 0644), 0);
        // Opening a FIFO to read blocks until a writer opens it.
        const pid_t pid = start({"create", "a.dat", "pic", "slow"});
        int writer = -1;
        // A non-blocking open for writing fails while no reader holds the FIFO, so it succeeds
        // only once glowpack has reached the pipe; 2000 tries of 5 ms wait up to 10 s.
        for (int tries = 0; writer < 0 && tries < 2000; ++tries) {
            writer = open(path("slow").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) usleep(5000);
        }
        ASSERT_GE(writer, 0) << "glowpack never opened the pipe";
        // The write end stays open until after the wait, so glowpack sees no end of input and is
        // still blocked when the signal lands.
        kill(pid, sig);
        const ToolRun r = finish(pid);
        close(writer);
        std::remove(path("slow").c_str());
        // glowpack catches the signal and exits normally with 128 plus its number, 130 for SIGINT,
        // instead of dying by it.
        EXPECT_EQ(r.signal, 0) << strsignal(sig);
        EXPECT_EQ(r.status, 128 + sig) << strsignal(sig);
        // The temporary file is gone and a.dat is unchanged.
        EXPECT_EQ(listing(), (std::set<std::string>{"pic", "a.dat"})) << strsignal(sig);
        EXPECT_EQ(readFile(path("a.dat")), before);
    }
}

TEST_F(GlowpackTest, AppendRefusesAFileThatAlreadyHoldsAnArchive) {
    put("pic", sampleText(2000));
    put("other", sampleText(700));
    put("program", sampleNoise(10000, 8));
    ASSERT_EQ(glowpack({"create", "a.dat", "pic"}).status, 0);
    ASSERT_EQ(glowpack({"create", "b.dat", "other"}).status, 0);
    // a.dat's bytes, to show the refusals leave it untouched.
    const ByteVector a = readFile(path("a.dat"));

    // A file that starts with an archive: the reader would always find that one.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"append", "a.dat", "b.dat"},
                                                 std::vector<std::string>{"append", "--replace", "a.dat", "b.dat"}}) {
        const ToolRun r = glowpack(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("a.dat"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(path("a.dat")), a);
    }

    // A file that already ends with one: refused, unless it is to be replaced.
    ASSERT_EQ(glowpack({"append", "program", "a.dat"}).status, 0);
    // program now ends with a.dat's archive.
    const ByteVector carrying = readFile(path("program"));
    const ToolRun again = glowpack({"append", "program", "b.dat"});
    EXPECT_EQ(again.status, 1);
    // The message points at --replace.
    EXPECT_NE(again.err.find("--replace"), std::string::npos) << again.err;
    EXPECT_EQ(readFile(path("program")), carrying);

    // The old archive is swapped for b.dat's: the program's own bytes followed exactly by b.dat.
    ASSERT_EQ(glowpack({"append", "--replace", "program", "b.dat"}).status, 0);
    ByteVector expected = sampleNoise(10000, 8);
    putBytes(expected, readFile(path("b.dat")));
    EXPECT_EQ(readFile(path("program")), expected);
    // One entry, so none of the old archive's entries remain.
    EXPECT_EQ(lines(glowpack({"list", "program"}).out).size(), 1u);
    EXPECT_EQ(glowpack({"cat", "program", "other"}).out, asText(sampleText(700)));

    // Replacing with a larger archive works as well.
    ASSERT_EQ(glowpack({"append", "--replace", "program", "a.dat"}).status, 0);
    expected = sampleNoise(10000, 8);
    putBytes(expected, a);
    EXPECT_EQ(readFile(path("program")), expected);
}

TEST_F(GlowpackTest, VerifyReadsEntriesWhereCatDoes) {
    // A block at the very start of the file, and an archive after it whose
    // record points 2^32 - 100 bytes past its header: a position that only
    // leads back to that block when it wraps at 32 bits.
    ByteVector file;
    // A block of length 3 holding "abc" at the file's start, padded with zeros to 100 bytes, where
    // the archive header begins.
    putLE32(file, 3);
    putBytes(file, "abc");
    file.resize(100, 0);
    ByteVector directory;
    // Record: size 3, offset 2^32 - 100, word 0, name length 7; 100 + (2^32 - 100) lands on 0 only
    // when wrapped to 32 bits.
    putLE32(directory, 3), putLE32(directory, 0xFFFFFFFFu - 99), putLE32(directory, 0), putLE16(directory, 7);
    putBytes(directory, "wrapped");
    putBytes(file, "WQX3");
    // The directory sits at 12 and unpacks to 14 + 7 = 21 bytes.
    putLE32(file, 12), putLE32(file, static_cast<std::uint32_t>(directory.size()));
    // Directory word 0, so its packed length equals 21.
    putLE32(file, 0), putLE32(file, static_cast<std::uint32_t>(directory.size()));
    putBytes(file, directory);
    // The footer counts from the archive's header at 100, not from the file's start.
    putLE32(file, static_cast<std::uint32_t>(file.size() - 100 + 8));
    putBytes(file, "3WQX");
    put("w.dat", file);

    // cat refuses the wrapped position, and verify must reach the same verdict.
    EXPECT_EQ(glowpack({"cat", "w.dat", "wrapped"}).status, 1);
    const ToolRun v = glowpack({"verify", "w.dat"});
    EXPECT_EQ(v.status, 1);
    ASSERT_EQ(lines(v.out).size(), 1u) << v.out;
    EXPECT_EQ(lines(v.out)[0].rfind("wrapped: ", 0), 0u);
    // list still shows the record, with 0 in the packed column.
    EXPECT_EQ(glowpack({"list", "w.dat"}).out, "3 0 0x00000000 None wrapped\n");
}

TEST_F(GlowpackTest, ListEscapesWhatANameCouldDoToATerminal) {
    // Raw name and the column list must print: a newline that would forge a row, escape sequences,
    // a backslash doubled so escapes stay unambiguous, tab and CR, DEL, valid UTF-8 kept, a C1
    // control spelt in UTF-8, bytes that are no UTF-8 and a cut sequence.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"plain/2t1.png", "plain/2t1.png"},
        {"forged\n5 5 0x00000000 None x", "forged\\x0A5 5 0x00000000 None x"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
        {"back\\slash", "back\\\\slash"},
        {"tab\tcr\r", "tab\\x09cr\\x0D"},
        {"del\x7f", "del\\x7F"},
        {"caf\xc3\xa9 \xe2\x98\x83", "caf\xc3\xa9 \xe2\x98\x83"},  // UTF-8 prints as itself
        {"c1\xc2\x9b" "31m", "c1\\xC2\\x9B31m"},                   // a C1 control spelt in UTF-8
        {"raw\x9b\xff", "raw\\x9B\\xFF"},                            // bytes that are no UTF-8
        {"cut\xe2\x98", "cut\\xE2\\x98"},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& n : names) entries.push_back({n.first, "x"});
    writeArchive(path("n.dat"), entries);
    const ToolRun r = glowpack({"list", "n.dat"});
    ASSERT_EQ(r.status, 0);
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), names.size()) << r.out;
    // Every entry is one byte stored as None.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rows[i], "1 1 0x00000000 None " + names[i].second);
    // Help describes the \xHH form.
    EXPECT_NE(glowpack({"--help"}).out.find("\\xHH"), std::string::npos);
}

TEST_F(GlowpackTest, NamesThatLookLikeOptionsFollowADoubleDash) {
    // Entry names that look like options.
    writeArchive(path("d.dat"), {{"-h", "little h"}, {"--help", "help"}, {"-o", "oh"}});
    EXPECT_EQ(glowpack({"cat", "d.dat", "--", "-h"}).out, "little h");
    EXPECT_EQ(glowpack({"cat", "d.dat", "--", "--help"}).out, "help");
    // "--" may also come before the archive, after which "-o" is a name.
    EXPECT_EQ(glowpack({"cat", "--", "d.dat", "-o"}).out, "oh");
    ASSERT_EQ(glowpack({"extract", "d.dat", "-o", "out", "--", "-h", "--help"}).status, 0);
    EXPECT_EQ(listing("out"), (std::set<std::string>{"-h", "--help"}));
    // Without "--", "-h" is taken as help, and usage goes to stdout.
    EXPECT_EQ(glowpack({"cat", "d.dat", "-h"}).out.rfind("usage: glowpack", 0), 0u);
}

TEST_F(GlowpackTest, CodecWordsAreDecimalOrHexNeverOctal) {
    put("pic", sampleText(3000));
    // 065536 is 0x00010000 (Delta8 over None) read as decimal; as octal it
    // would be 0x6B5E, a compressor nobody has.
    const ToolRun r = glowpack({"create", "a.dat", "-c", "065536", "-d", "00001", "pic"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Stored as Delta8 over None.
    EXPECT_EQ(glowpack({"list", "a.dat"}).out, "3000 3000 0x00010000 Delta8+None pic\n");
    const ByteVector file = readFile(path("a.dat"));
    // "00001" reads as 1, ZLIB, for the directory.
    EXPECT_EQ(getLE32(file, getLE32(file, 4)), 1u);  // the directory's word
    EXPECT_EQ(glowpack({"create", "b.dat", "-c", "0x010000", "-d", "1", "pic"}).status, 0);
    // The hex spelling gives the same bytes, so the word alone decides the output.
    EXPECT_EQ(readFile(path("b.dat")), file);
    // A bare prefix, a binary prefix, an exponent and surrounding spaces are usage errors.
    for (const char* bad : {"0x", "0b1", "1e3", " 1", "0x1 "}) {
        EXPECT_EQ(glowpack({"create", "c.dat", "-c", bad, "pic"}).status, 2) << bad;
    }
}

// A ZLIB record may claim about a thousand bytes per stored byte. These
// claim about 4 GiB over 4.2 MB of bytes that are no deflate stream: what a
// reader allocates for such a claim is what counts, not what it inflates.
ByteVector bombRecord(std::uint32_t claimed) {
    // A claimed size, the two bytes 0x78 0x9C of a zlib header, then zeros up to 4 + 4200000
    // bytes.
    ByteVector record;
    putLE32(record, claimed);
    record.push_back(0x78), record.push_back(0x9C);
    record.resize(4 + 4200000, 0);
    return record;
}

// glowpack is built with the same flags as this test.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Makes any allocation above 1 GiB in the child a sanitizer report (and in a
// build without the sanitizer, a failed allocation).
void capAllocations() {
    // Under ASan an address-space limit collides with the sanitizer's own large reservations, so
    // its allocator cap goes into ASAN_OPTIONS, appended to any options already set;
    // allocator_may_return_null=0 turns an oversized request into a report instead of a null
    // return.
    if (kAddressSanitizer) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(asan ? asan : "") + ":max_allocation_size_mb=1024:allocator_may_return_null=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    } else {
        // Soft and hard limits of 1 GiB of address space make larger allocations fail.
        rlimit cap{1ull << 30, 1ull << 30};
        setrlimit(RLIMIT_AS, &cap);
    }
}

TEST_F(GlowpackTest, DecompressionBombsAreRefusedBeforeTheirMemoryIsTaken) {
    // Three entries over one block: an honest 4 GiB claim, a record that
    // says 10 bytes while its stream claims 4 GiB, and the same behind Delta8.
    ByteVector entries;
    // The directory offset and length stay 0 until the directory's place is known.
    putBytes(entries, "WQX3");
    putLE32(entries, 0), putLE32(entries, 0);
    const ByteVector record = bombRecord(0xFFFFFFF0u);
    // The block at 12: its length word, then the 4.2 MB record.
    putLE32(entries, static_cast<std::uint32_t>(record.size()));
    putBytes(entries, record);
    ByteVector directory;
    const struct {
        std::uint32_t size;
        std::uint32_t word;
        const char* name;
    } bombs[] = {{0xFFFFFFF0u, 1, "honest"}, {10, 1, "liar"}, {0xFFFFFFF0u, 0x00010001, "delta"}};
    for (const auto& b : bombs) {
        // All three records point at the same block at 12.
        putLE32(directory, b.size), putLE32(directory, 12), putLE32(directory, b.word);
        putLE16(directory, static_cast<std::uint16_t>(std::strlen(b.name)));
        putBytes(directory, b.name);
    }
    const std::uint32_t directoryAt = static_cast<std::uint32_t>(entries.size());
    // Directory word 0, so its packed length equals its unpacked length.
    putLE32(entries, 0), putLE32(entries, static_cast<std::uint32_t>(directory.size()));
    putBytes(entries, directory);
    putLE32(entries, static_cast<std::uint32_t>(entries.size() + 8));
    putBytes(entries, "3WQX");
    // The directory offset goes into bytes 4 to 7.
    for (int i = 0; i < 4; ++i) entries[4 + i] = static_cast<unsigned char>(directoryAt >> (8 * i));
    // Only the low byte is written: the records come to 20 + 18 + 19 = 57 bytes, so the other
    // three stay 0.
    entries[8] = static_cast<unsigned char>(directory.size());
    put("entries.dat", entries);

    // list reads only the directory and no blocks, so it succeeds.
    const ToolRun list = glowpack({"list", "entries.dat"}, capAllocations);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(lines(list.out).size(), 3u);
    for (const char* name : {"honest", "liar", "delta"}) {
        const ToolRun cat = glowpack({"cat", "entries.dat", name}, capAllocations);
        // Each cat exits 1 with no sanitizer report, so no allocation above 1 GiB took place.
        EXPECT_EQ(cat.status, 1) << name << cat.err;
        EXPECT_EQ(cat.err.find("Sanitizer"), std::string::npos) << cat.err;
        EXPECT_EQ(cat.out, "");
    }
    const ToolRun honest = glowpack({"cat", "entries.dat", "honest"}, capAllocations);
    // For the honest claim the message names --max-entry.
    EXPECT_NE(honest.err.find("--max-entry"), std::string::npos) << honest.err;
    const ToolRun verify = glowpack({"verify", "entries.dat"}, capAllocations);
    EXPECT_EQ(verify.status, 1);
    // verify reports all three on stdout.
    EXPECT_EQ(lines(verify.out).size(), 3u) << verify.out << verify.err;
    EXPECT_EQ(verify.err.find("Sanitizer"), std::string::npos) << verify.err;
    const ToolRun extract = glowpack({"extract", "entries.dat", "-o", "out"}, capAllocations);
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(extract.err.find("Sanitizer"), std::string::npos) << extract.err;

    // Directories: one whose header says 2 GiB, one whose header says 18
    // bytes while its stream claims 4 GiB.
    for (std::uint32_t length : {0x80000000u, 18u}) {
        // First a header that says 2 GiB with a stream claiming the same, then an honest 18-byte
        // header over a stream that claims about 4 GiB.
        ByteVector a;
        putBytes(a, "WQX3");
        // The directory at 12, with the given unpacked length.
        putLE32(a, 12), putLE32(a, length);
        // Directory word 1, ZLIB.
        putLE32(a, 1);
        const ByteVector record = bombRecord(length == 18 ? 0xFFFFFFF0u : length);
        putLE32(a, static_cast<std::uint32_t>(record.size()));
        putBytes(a, record);
        putLE32(a, static_cast<std::uint32_t>(a.size() + 8));
        putBytes(a, "3WQX");
        put("directory.dat", a);
        const ToolRun r = glowpack({"list", "directory.dat"}, capAllocations);
        EXPECT_EQ(r.status, 1) << length;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        // Only the header's own claim has to name --max-directory; the 18-byte case need only
        // fail.
        if (length != 18) {
            EXPECT_NE(r.err.find("--max-directory"), std::string::npos) << r.err;
        }
    }
}

TEST_F(GlowpackTest, LimitsCanBeRaisedAndLowered) {
    put("pic", sampleText(100000));
    ASSERT_EQ(glowpack({"create", "a.dat", "pic"}).status, 0);
    // Every limit here lies below 100000 bytes (64K, 99999, 65536, 1k, a 10-byte directory);
    // options may come before or after the operands.
    const std::vector<std::vector<std::string>> refused = {
        {"cat", "--max-entry", "64K", "a.dat", "pic"},
        {"cat", "a.dat", "pic", "--max-entry", "99999"},
        {"verify", "--max-entry", "65536", "a.dat"},
        {"extract", "a.dat", "-o", "out", "--max-entry", "1k"},
        {"list", "--max-directory", "10", "a.dat"},
    };
    for (const auto& args : refused) {
        const ToolRun r = glowpack(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[2];
        // The message mentions "limit" on either stream.
        EXPECT_NE((r.out + r.err).find("limit"), std::string::npos) << r.err;
    }
    // Suffixes work in either case, up to 4G.
    for (const char* size : {"100000", "1M", "1m", "4G", "2g"}) {
        EXPECT_EQ(glowpack({"cat", "--max-entry", size, "a.dat", "pic"}).out, asText(sampleText(100000))) << size;
    }
    // Empty, non-numeric, negative, a T suffix, 5G, 2^32 + 1, a fraction and hex are usage errors.
    for (const char* bad : {"", "x", "-1", "1T", "5G", "4294967297", "1.5M", "0x10"}) {
        EXPECT_EQ(glowpack({"cat", "--max-entry", bad, "a.dat", "pic"}).status, 2) << bad;
    }
}

TEST_F(GlowpackTest, CreateRefusesAFileTheReaderCouldNotRead) {
    // Sparse: 2 GiB that take no room on the disk.
    const int fd = open(path("huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ftruncate extends the file sparsely to 2 GiB, taking no disk space.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);
    close(fd);
    put("pic", sampleText(100));
    const ToolRun r = glowpack({"create", "a.dat", "pic", "huge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("huge"), std::string::npos) << r.err;
    // The message names the file and the 2 GiB bound.
    EXPECT_NE(r.err.find("2 GiB"), std::string::npos) << r.err;
    // Neither a.dat nor a temporary file was left behind.
    EXPECT_EQ(listing(), (std::set<std::string>{"pic", "huge"}));
}

}  // namespace
