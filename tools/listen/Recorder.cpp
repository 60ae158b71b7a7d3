/*
 * Records what a sound server played by running parec with its output piped back, while a reader
 * thread turns each piece into little-endian 16-bit samples and notes the piece's arrival time and
 * running sample total. start waits until the first piece arrives; stop ends parec, joins the
 * reader and closes the pipe, after which the samples can be read. fromSamples builds the same
 * arrival list for samples recorded elsewhere. timeOfSample turns arrivals into a playing time for
 * one sample, and sampleAt inverts it.
 */
#include "tools/listen/Recorder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

extern char** environ;

double monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

MonitorRecorder::~MonitorRecorder() { stop(); }

MonitorRecorder MonitorRecorder::fromSamples(std::vector<int16_t> samples, int sampleRate, double firstMs) {
    MonitorRecorder r;
    r.rate_ = sampleRate;
    r.samples_ = std::move(samples);
    // Pieces of 10 ms, each arriving the moment its last sample is played.
    size_t piece = size_t(sampleRate / 100);
    // At 48000 Hz a piece is 480 samples; with 1000 samples the totals are 480, 960 and then 1000,
    // because the loop runs one piece past the end so the short last piece counts. Each arrival is
    // the time of that piece's last sample: the first is firstMs + 479/48, about 9.98 ms later.
    // With no samples there are no arrivals.
    for (size_t total = piece; total < r.samples_.size() + piece; total += piece) {
        size_t n = std::min(total, r.samples_.size());
        r.arrivals_.push_back({firstMs + double(n - 1) * 1000.0 / sampleRate, n});
    }
    return r;
}

bool MonitorRecorder::start(const std::string& source, int sampleRate, std::string& error) {
    rate_ = sampleRate;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    std::vector<std::string> args = {"parec",          "--raw",
                                     "--format=s16le", "--channels=1",
                                     "--rate=" + std::to_string(sampleRate),
                                     // Small pieces: each arrival then bounds its samples closely.
                                     "--latency-msec=10", "--client-name=glowmoth-listen",
                                     "--device=" + source};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    int failed = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the write end, or the reader would never see end of file once parec
    // exits.
    close(pipeFds[1]);
    if (failed) {
        close(pipeFds[0]);
        pid_ = -1;
        error = "cannot run parec (Debian: pulseaudio-utils)";
        return false;
    }
    fd_ = pipeFds[0];
    reader_ = std::thread([this] { read(); });

    // The null sink's monitor delivers silence at once, so samples arrive
    // promptly from a working server.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!started_ && std::chrono::steady_clock::now() < deadline) {
        int status;
        // Here parec has already been reaped, so pid_ is cleared first and stop neither signals
        // nor waits on it again; it only joins the reader, which ends on end of file.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            stop();
            error = "parec ended before recording anything (is the sound server running?)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!started_) {
        stop();
        error = "parec recorded nothing within 5 s";
        return false;
    }
    return true;
}

void MonitorRecorder::read() {
    std::vector<unsigned char> buffer(4096);
    // Keeping the odd byte keeps the byte pairs aligned across reads that end mid-sample.
    std::vector<unsigned char> pending;  // an odd byte left over from a piece
    for (;;) {
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The time is taken before the lock, so waiting for the lock does not make the piece look
        // later than it came.
        double now = monotonicMs();
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
        size_t whole = pending.size() / 2;
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < whole; ++i)
            samples_.push_back(int16_t(uint16_t(pending[2 * i]) | uint16_t(pending[2 * i + 1]) << 8));
        pending.erase(pending.begin(), pending.begin() + long(whole * 2));
        if (whole > 0) {
            arrivals_.push_back({now, samples_.size()});
            started_ = true;
        }
    }
}

void MonitorRecorder::stop() {
    // Order matters: ending parec makes the reader's read return 0 so the join can finish, and the
    // descriptor is closed only after the reader no longer uses it.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

double MonitorRecorder::timeOfSample(size_t n) const {
    // Each later arrival says: sample n was played no later than its arrival
    // less the time the samples after n take. The tightest of the arrivals in
    // the next two seconds is kept; later ones only add the drift of a long
    // span to the answer.
    auto first = std::upper_bound(arrivals_.begin(), arrivals_.end(), n,
                                  [](size_t sample, const Arrival& a) { return sample < a.total; });
    double best = std::numeric_limits<double>::quiet_NaN();
    for (auto it = first; it != arrivals_.end(); ++it) {
        double after = double(it->total - n) * 1000.0 / rate_;
        if (after > 2000.0) break;
        double bound = it->ms - after;
        // The comparison is true while best is NaN, so the first bound is taken, and after that
        // only smaller ones replace it.
        if (!(bound >= best)) best = bound;
    }
    return best;
}

size_t MonitorRecorder::sampleAt(double ms) const {
    if (arrivals_.empty()) return 0;
    // A first guess from the nearest arrival, then refined by timeOfSample.
    auto it = std::lower_bound(arrivals_.begin(), arrivals_.end(), ms,
                               [](const Arrival& a, double t) { return a.ms < t; });
    if (it == arrivals_.end()) --it;
    // The guess counts back from the arrival's total at the recording rate, as if that arrival
    // were exact.
    double guess = double(it->total) - (it->ms - ms) * rate_ / 1000.0;
    size_t n = size_t(std::clamp(guess, 0.0, double(samples_.size() - 1)));
    for (int round = 0; round < 3; ++round) {
        double t = timeOfSample(n);
        if (std::isnan(t)) break;
        // Each round shifts n by the gap between ms and the sample's time: if the sample played 2
        // ms after ms, at 48000 Hz n moves back 96 samples.
        double moved = double(n) + (ms - t) * rate_ / 1000.0;
        n = size_t(std::clamp(moved, 0.0, double(samples_.size() - 1)));
    }
    return n;
}
