// The worker that renders passages behind the main loop: a stop reaches the
// passage in hand, and nothing queued behind it is rendered.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "show/SpeechMarkup.h"
#include "show/SpeechWorker.h"

namespace {

TEST(SpeechWorker, CancelStopsTheLongPassageInHandAndDropsTheQueue) {
    std::u16string longPassage;
    while (longPassage.size() < 200000) longPassage += u"word <pitch middle=\"+1\"/>";

    SpeechWorker worker;
    std::atomic<bool> reading{false};
    std::mutex mutex;
    std::vector<std::string> rendered;
    // As the live voice does: the reading is asked to stop with the worker.
    // The question waits for the cancel, so the cancel lands mid-passage
    // however the threads are scheduled.
    worker.start([&](const char16_t* text, uint32_t) {
        VoiceSettings voice;
        SpeechPassage passage = readSpeechMarkup(text, voice, [&] {
            reading = true;
            while (!worker.cancelled()) std::this_thread::yield();
            return true;
        });
        std::lock_guard<std::mutex> lock(mutex);
        rendered.push_back(passage.words.empty() ? "(left unfinished)" : passage.words);
    });
    worker.push(longPassage.c_str(), 0);
    worker.push(u"Queued behind it.", 0);
    worker.push(u"And another.", 0);
    while (!reading) std::this_thread::yield();
    worker.cancel();

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(rendered, std::vector<std::string>{"(left unfinished)"});
}

}  // namespace
