/*
 * Tests OutputFolder, which stages a render's files inside the destination folder and moves them
 * into place together. open creates or checks the folder, and stage and scratch hand out paths for
 * files written during the run. commit renames staged files to their final names (finalPath) and
 * removes scratch files. If a rename fails, the moves already made are undone. An OutputFolder
 * destroyed without a successful commit removes what it staged and leaves the older files as they
 * were. Small helpers make a per-process path, list a folder, write a file and read its first
 * line.
 */
#include "tools/render/Outputs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

std::string freshDir(const char* label)
{
    // The pid keeps concurrent test runs apart; rm -rf clears leftovers and leaves the path
    // absent, so callers that need it must mkdir it themselves.
    const std::string dir = std::string(::testing::TempDir()) + "/outputs-" + label + "-" + std::to_string(::getpid());
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            // Skipping "." and ".." keeps only real entries in counts and comparisons.
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir returns names in no fixed order; sorting lets results compare against literal
    // vectors.
    std::sort(names.begin(), names.end());
    return names;
}

void write(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    // Only the first line is read, which is enough because each file is written as a single line.
    std::getline(in, text);
    return text;
}

TEST(OutputFolder, CommitRenamesEverythingIntoPlace)
{
    const std::string dir = freshDir("commit");
    OutputFolder out;
    std::string error;
    // freshDir leaves no folder here, so this checks that open creates it.
    ASSERT_TRUE(out.open(dir, error)) << error;  // created when missing
    write(dir + "/show.vtt", "old vtt");
    write(out.stage("show.srt"), "srt");
    write(out.stage("show.vtt"), "vtt");
    write(out.scratch("video"), "scratch");
    // Old show.vtt, two staged files and one scratch file: before commit, staged and scratch files
    // sit in the folder itself under other names.
    EXPECT_EQ(listing(dir).size(), 4u);
    ASSERT_TRUE(out.commit(error)) << error;
    // The old show.vtt was replaced and the scratch file is gone.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"show.srt", "show.vtt"}));
    EXPECT_EQ(contents(out.finalPath("show.srt")), "srt");
    EXPECT_EQ(contents(out.finalPath("show.vtt")), "vtt");
}

TEST(OutputFolder, AFailedRunLeavesNothingAndKeepsOldOutputs)
{
    const std::string dir = freshDir("abort");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    write(dir + "/show.wav", "previous");
    {
        OutputFolder out;
        std::string error;
        ASSERT_TRUE(out.open(dir, error)) << error;
        write(out.stage("show.wav"), "half written");
        write(out.scratch("video"), "x");
    }
    // Destruction without commit removed the staged and scratch files, and the old show.wav keeps
    // its contents.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"show.wav"});
    std::ifstream in(dir + "/show.wav");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "previous");
}

// A folder where an output goes: refused before anything moves.
TEST(OutputFolder, AFolderUnderAFinalNameChangesNothing)
{
    const std::string dir = freshDir("folder");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    write(dir + "/show.mp4", "old film");
    ASSERT_EQ(::mkdir((dir + "/show.vtt").c_str(), 0777), 0);
    {
        OutputFolder out;
        std::string error;
        ASSERT_TRUE(out.open(dir, error)) << error;
        // All four are staged; commit must fail on the folder standing at show.vtt.
        for (const char* name : {"show.wav", "show.srt", "show.vtt", "show.mp4"}) write(out.stage(name), "new");
        EXPECT_FALSE(out.commit(error));
        EXPECT_NE(error.find("show.vtt"), std::string::npos) << error;
    }
    // show.mp4 still holds the old film and no new file appears, so the check ran before any
    // rename.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"show.mp4", "show.vtt"}));
    EXPECT_EQ(contents(dir + "/show.mp4"), "old film");
}

// A rename that fails half way (here the last output was never written):
// what was already moved is taken back, and old files stand again.
TEST(OutputFolder, ARenameFailingHalfWayIsTakenBack)
{
    const std::string dir = freshDir("undo");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    write(dir + "/show.wav", "old sound");
    write(dir + "/show.mp4", "old film");
    {
        OutputFolder out;
        std::string error;
        ASSERT_TRUE(out.open(dir, error)) << error;
        write(out.stage("show.wav"), "new sound");
        write(out.stage("show.srt"), "new captions");
        // show.mp4 is staged but never written, so its rename fails after others have moved.
        out.stage("show.mp4");
        EXPECT_FALSE(out.commit(error));
        EXPECT_NE(error.find("show.mp4"), std::string::npos) << error;
    }
    // show.srt, which was new, is removed again, and show.wav has its old contents back.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"show.mp4", "show.wav"}));
    EXPECT_EQ(contents(dir + "/show.wav"), "old sound");
    EXPECT_EQ(contents(dir + "/show.mp4"), "old film");
}

TEST(OutputFolder, RefusesWhatCannotBeWritten)
{
    OutputFolder out;
    std::string error;
    // Two missing parent folders: open does not create the whole chain.
    EXPECT_FALSE(out.open("/nonexistent-glowmoth/deeper/still", error));
    EXPECT_FALSE(error.empty());

    const std::string dir = freshDir("file");
    // The path is now a regular file, not a folder.
    write(dir, "a file, not a folder");
    OutputFolder onFile;
    EXPECT_FALSE(onFile.open(dir, error));
    EXPECT_NE(error.find("not a folder"), std::string::npos);
    std::remove(dir.c_str());

    // Even root cannot create files in /proc.
    OutputFolder inProc;
    EXPECT_FALSE(inProc.open("/proc", error));
    // /proc exists and is a folder, so the refusal comes from the write check.
    EXPECT_NE(error.find("cannot write"), std::string::npos);

    // Root ignores permission bits, so the read-only folder case runs only for other users.
    if (::geteuid() != 0) {
        const std::string locked = freshDir("locked");
        // Mode 0555 lets the folder be read and entered but not written to.
        ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
        OutputFolder inLocked;
        EXPECT_FALSE(inLocked.open(locked, error));
        ::rmdir(locked.c_str());
    }
}

}  // namespace
