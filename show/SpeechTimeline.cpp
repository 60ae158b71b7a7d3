/*
 * Implements the device's pace estimate and the timeline that places each passage in the device
 * stream. The renderer appends a node per passage and copies its samples into a power-of-two ring,
 * kept at most ahead_ samples past the device's reads, and sleeps on a semaphore the device posts.
 * The device side (fill for a callback device, setPace and play for one writing ahead) walks the
 * nodes after played_, making silence until a passage's due position and then copying its samples.
 * pending, rewind and moveStream let a writing-ahead device place each passage over queued silence
 * and follow where the server put it. passages and stats read the shared atomics from any thread.
 */
#include "show/SpeechTimeline.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void DevicePace::observe(double nowMs, uint64_t position, double holdsMs) {
    // Offset is the callback's time less the time of `position` at the sample rate: at 22050 Hz,
    // position 22050 seen at 1500 ms gives 500 ms.
    double offset = nowMs - double(position) * 1000.0 / rate_;
    constexpr size_t size = sizeof recent_ / sizeof recent_[0];
    recent_[next_] = {nowMs, offset};
    next_ = (next_ + 1) % size;
    count_ = std::min(count_ + 1, size);
    // Starting from this callback's own offset keeps the result at or below it; entries older than
    // kWindowMs are skipped.
    double best = offset;
    for (size_t i = 0; i < count_; ++i)
        if (recent_[i].ms >= nowMs - kWindowMs) best = std::min(best, recent_[i].offset);
    // The device held at most holdsMs when this callback came, so its steady offset is at least
    // offset - holdsMs; floor_ only rises. With offset 530 and holds 70 the floor is 460,
    // overriding a window minimum of 450.
    floor_ = std::max(floor_, offset - holdsMs);
    best = std::max(best, floor_);
    lastLate_ = offset - best;
    offset_.store(best, std::memory_order_release);
}

void DevicePace::reset() {
    // A zero count makes the old entries invisible to the window scan, and the NaN offset stands
    // until the next observe or set.
    count_ = next_ = 0;
    floor_ = -INFINITY;
    lastLate_ = 0;
    offset_.store(NAN, std::memory_order_release);
}

uint64_t DevicePace::positionAt(double ms) const {
    // ceil gives the first sample at or after `ms`: offset 500 ms, ms 1000 at 22050 Hz gives
    // 11025. A time before the offset gives 0, and so does a NaN offset, since NaN > 0 is false.
    double samples = std::ceil((ms - offsetMs()) * rate_ / 1000.0);
    return samples > 0 ? uint64_t(samples) : 0;
}

// ringStart and ringEnd count samples ever written, not ring indexes; ringEnd stays UINT64_MAX
// while the passage renders. started is stored last with release, so a reader that sees it sees
// the fields before it.
struct SpeechTimeline::Node {
    uint32_t number = 0;
    double handedMs = 0;
    uint64_t ringStart = 0;
    std::atomic<uint64_t> ringEnd{UINT64_MAX};  // set once rendered
    std::atomic<double> plannedMs{0}, deviceMs{NAN}, paceMs{NAN};
    std::atomic<uint64_t> firstSample{0};
    std::atomic<bool> started{false};
    std::atomic<Node*> next{nullptr};
};

SpeechTimeline::SpeechTimeline(const Options& options) : options_(options), pace_(options.sampleRate) {
    // At least 1024 samples; aheadMs 1000 at 22050 Hz gives 22050, so the ring is 65536, the
    // smallest power of two at least twice that, and mask_ indexes it.
    ahead_ = std::max<uint64_t>(1024, uint64_t(options.aheadMs * options.sampleRate / 1000.0));
    size_t capacity = 1;
    while (capacity < ahead_ * 2) capacity <<= 1;
    ring_.assign(capacity, 0);
    mask_ = capacity - 1;
    sem_init(&space_, 0, 0);
    // The sentinel counts as a finished, empty passage, so played_->next is always the first real
    // one.
    head_ = tail_ = played_ = new Node;
    head_->ringEnd = 0;
}

SpeechTimeline::~SpeechTimeline() {
    for (Node* n = head_; n;) {
        Node* next = n->next.load();
        delete n;
        n = next;
    }
    sem_destroy(&space_);
}

uint32_t SpeechTimeline::beginPassage(double handedMs) {
    Node* node = new Node;
    node->number = ++numbered_;
    node->handedMs = handedMs;
    // Samples written from here on belong to this passage; the release store of next publishes its
    // fields to the device's acquire load.
    node->ringStart = write_.load(std::memory_order_relaxed);
    tail_->next.store(node, std::memory_order_release);
    tail_ = node;
    return node->number;
}

bool SpeechTimeline::write(const int16_t* samples, size_t count) {
    // Announce only the passage's first samples: nothing was written since beginPassage.
    bool announce = firstSamples_ && count > 0 && write_.load(std::memory_order_relaxed) == tail_->ringStart;
    while (count > 0) {
        if (stopped_.load(std::memory_order_acquire)) return false;
        uint64_t w = write_.load(std::memory_order_relaxed);
        uint64_t r = read_.load(std::memory_order_acquire);
        // Room up to ahead_ past the last read: ahead 22050 with 22000 unread leaves 50.
        uint64_t room = ahead_ > w - r ? ahead_ - (w - r) : 0;
        if (room == 0) {
            // Announce the wait, then look again: a callback that read in
            // between saw no waiter and posted nothing.
            writerWaiting_.store(true, std::memory_order_seq_cst);
            // The 20 ms timed wait bounds the sleep even if no post comes; afterwards the loop
            // looks at stopped_ and the room again.
            if (w - read_.load(std::memory_order_seq_cst) >= ahead_ && !stopped_.load()) {
                timespec until;
                clock_gettime(CLOCK_REALTIME, &until);
                until.tv_nsec += 20 * 1000000;
                if (until.tv_nsec >= 1000000000) until.tv_sec += 1, until.tv_nsec -= 1000000000;
                // Only an interrupted wait is retried; a post or a timeout ends it.
                while (sem_timedwait(&space_, &until) != 0 && errno == EINTR) {
                }
            }
            writerWaiting_.store(false, std::memory_order_relaxed);
            continue;
        }
        size_t n = size_t(std::min<uint64_t>(count, room));
        size_t at = size_t(w & mask_);
        // A write that reaches the ring's end wraps: at index 65530 of 65536, 10 samples go as 6
        // and then 4.
        size_t first = std::min(n, ring_.size() - at);
        std::memcpy(&ring_[at], samples, first * sizeof(int16_t));
        std::memcpy(&ring_[0], samples + first, (n - first) * sizeof(int16_t));
        // The release store publishes the copied samples before the device can read past them.
        write_.store(w + n, std::memory_order_release);
        samples += n;
        count -= n;
        // Called after the first chunk is in the ring, so a device looking at once finds samples
        // ready.
        if (announce) {
            announce = false;
            firstSamples_();
        }
    }
    return true;
}

void SpeechTimeline::endPassage() {
    // Until this store the passage is open-ended, and pending reports it as not whole.
    tail_->ringEnd.store(write_.load(std::memory_order_relaxed), std::memory_order_release);
}

void SpeechTimeline::stop() {
    stopped_.store(true, std::memory_order_seq_cst);
    // The post wakes a write waiting for room, which then sees stopped_ and returns false.
    sem_post(&space_);
}

void SpeechTimeline::deviceChanged() {
    // The rise so far is kept before the reset, so paceRiseMs adds up over every device.
    riseBefore_.store(stats().paceRiseMs, std::memory_order_relaxed);
    pace_.reset();
    largestCallback_.store(0, std::memory_order_relaxed);
    firstCallbackMs_.store(NAN, std::memory_order_relaxed);
    settledOffset_.store(NAN, std::memory_order_relaxed);
}

SpeechTimeline::Node* SpeechTimeline::nextToPlay() {
    // current_ stays until the passage is finished, so it is looked up only once.
    if (!current_) current_ = played_->next.load(std::memory_order_acquire);
    return current_;
}

void SpeechTimeline::fill(int16_t* out, size_t count, double nowMs) {
    uint64_t position = position_.load(std::memory_order_relaxed);
    // After a callback the device holds what it had (about two callbacks'
    // worth with every driver measured) and the callback's own samples:
    // a callback later than three callbacks found it dry.
    uint32_t largest = std::max<uint32_t>(largestCallback_.load(std::memory_order_relaxed), uint32_t(count));
    // 3 × 512 samples at 22050 Hz is about 69.7 ms, the most the device can have held.
    pace_.observe(nowMs, position, 3.0 * largest * 1000.0 / options_.sampleRate);
    const double callbackMs = double(count) * 1000.0 / options_.sampleRate;

    callbacks_.fetch_add(1, std::memory_order_relaxed);
    if (count > largestCallback_.load(std::memory_order_relaxed))
        largestCallback_.store(uint32_t(count), std::memory_order_relaxed);
    double late = pace_.lastLateMs();
    if (late > latestMs_.load(std::memory_order_relaxed)) latestMs_.store(late, std::memory_order_relaxed);
    // A callback counts as late only past one callback's length.
    if (late > callbackMs) lateCallbacks_.fetch_add(1, std::memory_order_relaxed);
    settle(nowMs);
    play(out, count, nowMs, true);
}

void SpeechTimeline::setPace(double offsetMs, double nowMs) {
    // The server's reported offset replaces the measured one; settle still takes the reference a
    // second in.
    pace_.set(offsetMs);
    settle(nowMs);
}

// The pace a second after the device started is the reference stalls are
// counted from.
void SpeechTimeline::settle(double nowMs) {
    if (std::isnan(firstCallbackMs_.load(std::memory_order_relaxed)))
        firstCallbackMs_.store(nowMs, std::memory_order_relaxed);
    // The reference is taken once, the first time a second has passed since the first callback on
    // this device.
    if (std::isnan(settledOffset_.load(std::memory_order_relaxed)) &&
        nowMs - firstCallbackMs_.load(std::memory_order_relaxed) >= 1000.0)
        settledOffset_.store(pace_.offsetMs(), std::memory_order_relaxed);
}

size_t SpeechTimeline::play(int16_t* out, size_t count, double nowMs, bool gaps) {
    uint64_t position = position_.load(std::memory_order_relaxed);
    size_t done = 0;
    uint64_t r = read_.load(std::memory_order_relaxed);
    bool stopped = stopped_.load(std::memory_order_acquire);
    bool unrendered = false, behind = false;
    while (done < count && !stopped) {
        Node* n = nextToPlay();
        if (!n) break;
        uint64_t end = n->ringEnd.load(std::memory_order_acquire);
        if (!n->started.load(std::memory_order_relaxed)) {
            if (end == n->ringStart) {  // rendered, and nothing to hear
                played_ = n;
                current_ = nullptr;
                continue;
            }
            // Each passage's start is fixed by its own cue, not by where the one before it ended.
            double planned = n->handedMs + marginMs();
            uint64_t due = pace_.positionAt(planned);
            uint64_t here = position + done;
            if (here < due) {
                // Silence up to the due sample: at position 1000 with due 1300, 300 silent samples
                // and then the passage in the same buffer.
                size_t quiet = size_t(std::min<uint64_t>(count - done, due - here));
                std::memset(out + done, 0, quiet * sizeof(int16_t));
                done += quiet;
                continue;
            }
            // write_ at the read point means none of this passage's samples are in the ring yet.
            if (write_.load(std::memory_order_acquire) == r) {
                unrendered = true;
                break;  // not rendered yet: it starts as soon as it is
            }
            n->firstSample.store(here, std::memory_order_relaxed);
            n->plannedMs.store(planned, std::memory_order_relaxed);
            n->deviceMs.store(nowMs, std::memory_order_relaxed);
            n->paceMs.store(pace_.timeOf(here), std::memory_order_relaxed);
            n->started.store(true, std::memory_order_release);
        }
        // While rendering, ringEnd is UINT64_MAX, so write_ is the bound.
        uint64_t limit = std::min(write_.load(std::memory_order_acquire), end);
        size_t got = size_t(std::min<uint64_t>(count - done, limit - r));
        if (got > 0) {
            size_t at = size_t(r & mask_);
            size_t first = std::min(got, ring_.size() - at);
            std::memcpy(out + done, &ring_[at], first * sizeof(int16_t));
            std::memcpy(out + done + first, &ring_[0], (got - first) * sizeof(int16_t));
            r += got;
            done += got;
            soundEnd_ = position + done;
            continue;
        }
        // Every sample of a rendered passage was given: move on to the next.
        if (r == end) {
            played_ = n;
            current_ = nullptr;
            continue;
        }
        behind = true;
        break;  // the renderer is behind: silence until it catches up
    }
    // Silence before a passage can be written over once it is rendered;
    // silence inside one is a gap, made only for a device that cannot wait.
    if (!(behind && !gaps)) {
        // Only a device that takes gaps counts a starved callback.
        if (gaps && (behind || unrendered)) starved_.fetch_add(1, std::memory_order_relaxed);
        std::memset(out + done, 0, (count - done) * sizeof(int16_t));
        done = count;
    }
    // Publishing read_ gives the renderer its room; it is posted only when it says it is waiting.
    read_.store(r, std::memory_order_release);
    position_.store(position + done, std::memory_order_release);
    if (writerWaiting_.load(std::memory_order_seq_cst)) sem_post(&space_);
    return done;
}

bool SpeechTimeline::pending(double& dueMs, uint64_t& ready, bool& whole) {
    for (;;) {
        Node* n = nextToPlay();
        // A started passage is the play path's; nothing is pending until the next one.
        if (!n || n->started.load(std::memory_order_relaxed)) return false;
        uint64_t end = n->ringEnd.load(std::memory_order_acquire);
        if (end == n->ringStart) {  // rendered, and nothing to hear
            played_ = n;
            current_ = nullptr;
            continue;
        }
        uint64_t w = write_.load(std::memory_order_acquire);
        // The samples rendered so far, capped at the passage's end.
        ready = std::min(w, end) - n->ringStart;
        if (ready == 0) return false;
        whole = end != UINT64_MAX;
        dueMs = n->handedMs + marginMs();
        return true;
    }
}

uint64_t SpeechTimeline::rewritableFrom() const {
    // Inside a started passage everything up to position_ is its sound; otherwise only silence
    // lies after soundEnd_.
    if (current_ && current_->started.load(std::memory_order_relaxed))
        return position_.load(std::memory_order_relaxed);
    return soundEnd_;
}

void SpeechTimeline::rewind(uint64_t position) {
    // The stream only goes back, never before a passage's sound.
    position = std::max(position, rewritableFrom());
    if (position >= position_.load(std::memory_order_relaxed)) return;
    // moveStream starts after this node, so passages finished before the rewind keep their places.
    rewound_ = played_;
    position_.store(position, std::memory_order_release);
}

void SpeechTimeline::moveStream(uint64_t from, int64_t delta) {
    // Signed arithmetic lets delta move the position either way.
    position_.store(uint64_t(int64_t(position_.load(std::memory_order_relaxed)) + delta), std::memory_order_release);
    if (soundEnd_ >= from) soundEnd_ = uint64_t(int64_t(soundEnd_) + delta);
    for (Node* n = (rewound_ ? rewound_ : head_)->next.load(std::memory_order_acquire); n;
         n = n->next.load(std::memory_order_acquire)) {
        // Passages are started in order, so the first unstarted one ends the scan.
        if (!n->started.load(std::memory_order_acquire)) break;
        uint64_t first = n->firstSample.load(std::memory_order_relaxed);
        if (first < from) continue;
        first = uint64_t(int64_t(first) + delta);
        n->firstSample.store(first, std::memory_order_relaxed);
        n->paceMs.store(pace_.timeOf(first), std::memory_order_relaxed);
    }
}

std::vector<LivePassage> SpeechTimeline::passages() const {
    std::vector<LivePassage> out;
    uint64_t w = write_.load(std::memory_order_acquire);
    for (Node* n = head_->next.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire)) {
        LivePassage p;
        p.number = n->number;
        p.handedMs = n->handedMs;
        uint64_t end = n->ringEnd.load(std::memory_order_acquire);
        p.rendered = end != UINT64_MAX;
        // Rendered samples so far: ringStart 100, ringEnd unset, write_ 150 gives 50.
        p.samples = std::min(end, w) - std::min(n->ringStart, w);
        if (n->started.load(std::memory_order_acquire)) {
            p.plannedMs = n->plannedMs.load(std::memory_order_relaxed);
            p.deviceMs = n->deviceMs.load(std::memory_order_relaxed);
            p.paceMs = n->paceMs.load(std::memory_order_relaxed);
            p.firstSample = n->firstSample.load(std::memory_order_relaxed);
        } else {
            // Not started yet: the due time as the current margin would plan it.
            p.plannedMs = n->handedMs + marginMs();
        }
        out.push_back(p);
    }
    return out;
}

double SpeechTimeline::marginMs() const {
    // slackMs plus the longest callback: 15 ms plus 512 samples at 22050 Hz is about 38.2 ms.
    return options_.slackMs + double(largestCallback_.load(std::memory_order_relaxed)) * 1000.0 / options_.sampleRate;
}

SpeechTimeline::Stats SpeechTimeline::stats() const {
    Stats s;
    s.callbacks = callbacks_.load(std::memory_order_relaxed);
    s.firstCallbackMs = firstCallbackMs_.load(std::memory_order_relaxed);
    s.largestCallback = largestCallback_.load(std::memory_order_relaxed);
    s.latestMs = latestMs_.load(std::memory_order_relaxed);
    s.lateCallbacks = lateCallbacks_.load(std::memory_order_relaxed);
    s.starved = starved_.load(std::memory_order_relaxed);
    double settled = settledOffset_.load(std::memory_order_relaxed);
    // The current device adds nothing until its reference offset is settled.
    s.paceRiseMs = riseBefore_.load(std::memory_order_relaxed) + (std::isnan(settled) ? 0 : pace_.offsetMs() - settled);
    return s;
}
