/*
 * Runs the show: load fetches the numbered pictures from the running application's bank and turns
 * each script row into a timed event. update fires, in list order, every event whose time has come
 * on the step clock. draw paints the current picture and, when captions are on, the caption for
 * that clock. Speech goes through speakPassage, which hands each passage to the caption track with
 * its passage number and clock. The caption view is made on the first caption drawn, and a missing
 * font turns captions off for the rest of the run.
 */
#include "show/Presentation.h"

#include "app/PresentationApp.h"
#include "app/Startup.h"
#include "image/Image.h"
#include "image/ImageBank.h"
#include "show/CaptionTrack.h"
#include "show/CaptionView.h"
#include "show/Script.h"
#include "show/Speech.h"
#include "show/SpeechBackend.h"
#include "show/TimelineEvent.h"

#include <cstdio>

Presentation::Presentation() : track(new CaptionTrack) { stepRate = showStepRate; }

Presentation::~Presentation() { unload(); }

bool Presentation::load() {
    // Without a running PresentationApp there is no bank: every picture is
    // then missing and the show plays black, as for any missing picture.
    Application* running = currentApplication();
    auto* app = dynamic_cast<PresentationApp*>(running);
    ImageBank* bank = app ? app->imageBank() : nullptr;

    int loaded = 0;
    // A slot is kept even for a missing picture, so picture n stays at index n - 1.
    for (int number = 1; number <= pictureCount; ++number) {
        char name[64];
        std::snprintf(name, sizeof name, "%s2t%d.png", picturePrefix, number);
        Image* picture = bank ? bank->load(name) : nullptr;
        loaded += picture ? 1 : 0;
        pictures.push_back(picture);
    }
    traceStartup("pictures %d of %d", loaded, pictureCount);

    // A row that yields no event is skipped.
    for (const ScriptEvent& row : showScript) {
        TimelineEvent* event = nullptr;
        switch (row.kind) {
        case ScriptEventKind::Speech:
            event = new SpeechEvent(row.text);
            break;
        case ScriptEventKind::Picture: {
            // A row naming a picture outside the list gets an event with no picture.
            const bool known = row.picture >= 1 && row.picture <= static_cast<int>(pictures.size());
            event = new PictureEvent(known ? pictures[row.picture - 1] : nullptr);
            break;
        }
        case ScriptEventKind::End:
            event = new EndEvent;
            break;
        }
        if (!event) {
            continue;
        }
        event->setTime(row.time);
        addEvent(event);
    }

    // Decoding the pictures takes a while; the show starts from zero after it.
    if (running) {
        running->resetClock();
    }
    return true;
}

// nextEvent is reset so a reload fires from the first event again.
void Presentation::unload() {
    currentPicture = nullptr;
    for (Image* picture : pictures) {
        delete picture;
    }
    pictures.clear();
    for (TimelineEvent* event : events) {
        delete event;
    }
    events.clear();
    nextEvent = 0;
}

void Presentation::addEvent(TimelineEvent* event) {
    if (event) {
        events.push_back(event);
    }
}

void Presentation::update(Uint32 stepTime, KeyQueue& keyQueue) {
    clock = stepTime;
    // The show takes no input; Escape is the main loop's business.
    keyQueue.clear();
    // Firing stops at the first event not yet due, so events must be listed in time order.
    while (nextEvent < events.size() && events[nextEvent]->time() <= clock) {
        TimelineEvent* event = events[nextEvent];
        ++nextEvent;
        event->fire(this);
    }
}

void Presentation::draw(SDL_Surface*) {
    SDL_Surface* video = SDL_GetVideoSurface();
    if (!video) {
        return;
    }
    SDL_FillRect(video, nullptr, 0);
    if (currentPicture) {
        currentPicture->draw(0, 10, 320, 240);
    }
    if (captions) {
        drawCaption();
    }
    // Traced once, on the first frame drawn.
    if (!drawnBefore) {
        drawnBefore = true;
        traceStartup("first frame");
    }
}

void Presentation::keyDown(SDLKey& key) {
    if (key == SDLK_c) {
        setCaptions(!captions);
    }
}

// After a failed font load, captions can no longer be turned on.
void Presentation::setCaptions(bool on) { captions = on && !captionsFailed; }

void Presentation::speakPassage(const char16_t* text) {
    speak(text);
    // passagesSpoken() read after speak is this passage's number.
    track->handedOver(text, passagesSpoken(), clock);
}

void Presentation::drawCaption() {
    if (!captionView) {
        captionView.reset(new CaptionView);
        if (!captionView->ready()) {
            std::fprintf(stderr, "glowmoth: captions need the font DejaVu Sans (fonts-dejavu-core); none is shown\n");
            captionView.reset();
            captionsFailed = true;
            captions = false;
            return;
        }
    }
    // The track reads the voice before it is asked for the cue at the same clock.
    track->update(speechBackend(), clock);
    std::size_t spoken = kNoWord;
    const Cue* cue = track->at(clock, &spoken);
    if (cue) {
        captionView->draw(*cue, spoken);
    }
    // Traced with or without a cue, so a caption going away is also recorded.
    traceCaption(cue, spoken);
}

// With GLOWMOTH_TRACE, one line whenever the caption or its spoken word
// changes: the show time of the frame and the tick it was drawn at, so the
// moment it reached the screen can be set against the sound.
void Presentation::traceCaption(const Cue* cue, std::size_t spoken) {
    std::size_t passage = 0, index = 0;
    const bool located = cue && track->locate(cue, passage, index);
    // Nothing is printed while the located cue and spoken word match the last ones traced.
    if (located == tracedCaption && passage == tracedPassage && index == tracedCue && spoken == tracedWord) {
        return;
    }
    tracedCaption = located;
    tracedPassage = passage;
    tracedCue = index;
    tracedWord = spoken;
    if (!located) {
        traceStartup("caption at %u ms, tick %u: none", static_cast<unsigned>(clock), static_cast<unsigned>(SDL_GetTicks()));
        return;
    }
    const std::size_t first = cue->words.empty() ? 0 : cue->words.front().word;
    const std::size_t last = cue->words.empty() ? 0 : cue->words.back().word;
    traceStartup("caption at %u ms, tick %u: passage %zu cue %zu words %zu-%zu spoken %ld", static_cast<unsigned>(clock),
                 static_cast<unsigned>(SDL_GetTicks()), passage + 1, index + 1, first, last,
                 spoken == kNoWord ? -1L : static_cast<long>(spoken));
}
