// glowmoth-speechtime, run as the show's writers run it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// status holds the tool's exit code, or -1 if popen failed or the tool did not exit normally.
struct ToolRun {
    int status;
    std::string out;
};

// The input goes to a temporary file named by process id and call count, so runs do not collide.
// The tool's stderr is merged into the captured output.
ToolRun runTool(const std::string& input) {
    static int calls = 0;
    std::string path = ::testing::TempDir() + "glowmoth_speechtime_" + std::to_string(getpid()) + "_" +
                       std::to_string(++calls) + ".txt";
    std::ofstream(path) << input;
    // GLOWMOTH_BINARY_DIR comes from the build and points at the directory holding
    // bin/glowmoth-speechtime.
    std::string command = std::string(GLOWMOTH_BINARY_DIR) + "/bin/glowmoth-speechtime " + path + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::remove(path.c_str());
    return run;
}

// The columns after the index, in printed order. spare is a string because it is "-" when no
// passage follows.
struct Row {
    unsigned due, starts, ends, length, waits;
    std::string spare;
};

// Only lines that yield all seven fields count as rows, so header and summary lines are skipped.
std::vector<Row> rows(const std::string& out) {
    std::vector<Row> result;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        Row r;
        unsigned index;
        char spare[32];
        if (std::sscanf(line.c_str(), "%u %u %u %u %u %u %31s", &index, &r.due, &r.starts, &r.ends, &r.length,
                        &r.waits, spare) == 7) {
            r.spare = spare;
            result.push_back(r);
        }
    }
    return result;
}

// The 2000 ms passage runs past 2500, so the next one waits for it, and spare shows 2500 minus its
// end as a negative number. Comment and blank lines give no rows. The voice-only line gives a row
// of length 0. Finding "Glowmoth" shows that a silence tag adds no space between words.
TEST(SpeechTimeTool, PrintsEachPassagesTimesQueueingBehindAnOverrun) {
    ToolRun run = runTool(
        "# voice, then two passages that collide, then one on its own\n"
        "0\t<rate absspeed=\"-3\"/><pitch absmiddle=\"-8\"/>\n"
        "\n"
        "2000\tDemos treat us <silence msec=\"300\" /> badly. They always have.\n"
        "2500\tA short one.\n"
        "30000\t<rate absspeed=\"-8\"/>Glow<silence msec=\"50\" />moth\n");
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<Row> r = rows(run.out);
    ASSERT_EQ(r.size(), 4u) << run.out;
    EXPECT_EQ(r[0].length, 0u);
    EXPECT_EQ(r[1].starts, 2000u);
    EXPECT_GT(r[1].length, 1500u);
    EXPECT_EQ(r[1].ends, r[1].starts + r[1].length);
    EXPECT_EQ(r[1].spare, std::to_string(2500 - int(r[1].ends)));
    EXPECT_EQ(r[2].due, 2500u);
    EXPECT_EQ(r[2].starts, r[1].ends);
    EXPECT_EQ(r[2].waits, r[1].ends - 2500);
    EXPECT_EQ(r[3].starts, 30000u);
    EXPECT_EQ(r[3].spare, "-");
    EXPECT_NE(run.out.find("Glowmoth"), std::string::npos);
}

// Each malformed input must make the tool exit with status 2 and name the offending line as ":N:".
// The cases are a missing tab, a non-numeric time, a negative time, and a time earlier than the
// line before.
TEST(SpeechTimeTool, RejectsMalformedLines) {
    const std::pair<const char*, const char*> cases[] = {
        {"no tab here\n", ":1:"}, {"abc\tword\n", ":1:"}, {"-5\tword\n", ":1:"}, {"2000\ta\n1000\tb\n", ":2:"}};
    for (const auto& c : cases) {
        ToolRun run = runTool(c.first);
        EXPECT_EQ(run.status, 2) << c.first;
        EXPECT_NE(run.out.find(c.second), std::string::npos) << run.out;
    }
}

// Whatever the input, what the tool takes stays bounded: past a bound it
// says which one and exits with 1 instead of taking hours or gigabytes.
TEST(SpeechTimeTool, RefusesWhatItCannotBoundWithStatus1) {
    // Lines of 60000 characters are added until the input passes 4 MiB, so that bound is hit while
    // no single line exceeds 64 KiB.
    std::string tooMuch;
    while (tooMuch.size() <= 4 * 1024 * 1024) tooMuch += "0\t" + std::string(60000, 'a') + "\n";
    const std::pair<std::string, const char*> cases[] = {
        {"4294967295\tword\n", "time 4294967295 is not within one hour"},
        {"3600000\tword\n", "time 3600000 is not within one hour"},
        {"0\tword\n99999999999999999999999999\tword\n", ":2: time 99999999999999999999..."},
        {"0\t" + std::string(64 * 1024 + 1, 'a') + "\n", ":1: line longer than 64 KiB"},
        {tooMuch, "more than 4 MiB of passages"},
        {"3599000\t<silence msec=\"60000\"/>Hello.\n", "the speech runs past one hour"},
    };
    for (const auto& c : cases) {
        ToolRun run = runTool(c.first);
        EXPECT_EQ(run.status, 1) << c.second << "\n" << run.out.substr(0, 300);
        EXPECT_NE(run.out.find(c.second), std::string::npos) << run.out.substr(0, 300);
        // A refused input must not get as far as printing the closing "speech ends at" summary.
        EXPECT_EQ(run.out.find("speech ends at"), std::string::npos);
    }
    // Up to the bounds everything is timed.
    ToolRun edge = runTool("3599000\tHi.\n" + std::string("3599000\t") + std::string(64 * 1024 - 8, ' ') + "\n");
    EXPECT_EQ(edge.status, 0) << edge.out.substr(0, 300);
    EXPECT_EQ(rows(edge.out).size(), 2u) << edge.out.substr(0, 300);
}

}  // namespace
