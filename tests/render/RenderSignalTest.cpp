// glowmoth-render told to stop by a signal, in each stretch of its work:
// whatever it was doing, its children go, its temporary files go, nothing
// appears under the final names, and it exits with 128 plus the signal.
#include "tests/app/ProcessSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kRender = GLOWMOTH_BINARY_DIR "/bin/glowmoth-render";
const std::string kArchive = GLOWMOTH_BINARY_DIR "/bin/glowmoth.dat";

class RenderSignal : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/glowmoth-render-signal-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        out = root / "out";
        marks = root / "marks";
        bin = root / "bin";
        fs::create_directories(out);
        fs::create_directories(marks);
        fs::create_directories(bin);
        // A stand-in encoder that says who it is: the video pass copies the
        // frames as they come, the muxing pass never ends by itself.
        std::ofstream fake(bin / "ffmpeg");
        fake << "#!/bin/sh\n"
                "for last; do :; done\n"
                "case \" $* \" in\n"
                "  *\" pipe:0 \"*) echo $$ > \"$MARKS/encoder.pid\"; exec cat > \"$last\" ;;\n"
                "  *) echo $$ > \"$MARKS/mux.pid\"; exec sleep 120 ;;\n"
                "esac\n";
        fake.close();
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    ChildProcess start(const std::string& seconds, bool withEncoder)
    {
        return ChildProcess({kRender, "--archive", kArchive, "-o", out.string(), "--seconds", seconds},
                            {{"PATH", withEncoder ? bin.string() + ":/usr/bin:/bin" : std::string("/nonexistent")},
                             {"MARKS", marks.string()}},
                            root.string());
    }

    // Waits (within a generous bound, so no test can hang) until what is
    // looked for exists.
    static bool waitFor(const std::function<bool()>& ready)
    {
        for (int i = 0; i < 1200; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    pid_t markedPid(const char* name) const
    {
        std::ifstream in(marks / name);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    std::set<std::string> outputs() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
        return names;
    }

    // Bytes in the output folder: frames being written.
    std::uintmax_t written() const
    {
        std::uintmax_t total = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(out)) total += fs::file_size(e.path(), ec);
        return total;
    }

    static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    fs::path root, out, marks, bin;
};

const char* name(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

// Each stretch of the work, each signal: what the render was doing when it
// came, the child it had running then, and how far it had got.
TEST_F(RenderSignal, StopsEverythingWhereverItIs)
{
    struct Stretch {
        const char* name;
        const char* seconds;
        const char* child;        // the stand-in encoder's mark, or none
        std::uintmax_t written;   // bytes in the output folder by then
    };
    const Stretch stretches[] = {
        {"while the show plays into a file", "170", nullptr, 2000000},
        {"while the show plays into the encoder", "170", "encoder.pid", 2000000},
        // After the show loop: the stretch that once let SIGINT and SIGTERM
        // through unheeded and left SIGHUP's files and encoder behind.
        {"while the film is put together", "1", "mux.pid", 0},
    };
    for (const Stretch& stretch : stretches) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(stretch.name) + ", " + name(signal));
            for (const char* mark : {"encoder.pid", "mux.pid"}) fs::remove(marks / mark);
            ChildProcess render = start(stretch.seconds, stretch.child != nullptr);
            ASSERT_TRUE(render.started());
            ASSERT_TRUE(waitFor([&] {
                return (!stretch.child || markedPid(stretch.child) > 0) && written() >= stretch.written;
            })) << render.stderrText();
            const pid_t child = stretch.child ? markedPid(stretch.child) : 0;
            ::kill(render.pidValue(), signal);
            ASSERT_TRUE(render.waitForExit(60));
            EXPECT_EQ(render.exitStatus(), 128 + signal) << render.stderrText();
            EXPECT_NE(render.stderrText().find(std::string("interrupted (") + name(signal) + ")"), std::string::npos)
                << render.stderrText();
            EXPECT_TRUE(outputs().empty());
            if (child > 0) {
                EXPECT_TRUE(gone(child));
                if (!gone(child)) ::kill(child, SIGKILL);
            }
        }
    }
}

}  // namespace
