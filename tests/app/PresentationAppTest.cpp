/*
 * Tests PresentationApp's scene registry, named objects and run loop against an archive written
 * fresh into a temporary folder for each test. LoggedScene and LoggedObject append every life step
 * to the shared lifeLog, which SetUp clears, so a test can compare the exact order of load, enter,
 * leave, unload and delete. The fixture's ManualClock moves only when a test sets clock.now before
 * runPass or run, so every clock value the application sees is fixed. TearDown destroys the
 * application before the archive, because the application was built on the archive's raw pointer.
 */
#include "AppTestSupport.h"

#include "app/PresentationApp.h"
#include "archive/Archive.h"
#include "show/Presentation.h"

#include "TestArchive.h"

#include <filesystem>
#include <memory>

namespace {

// Kept at file scope rather than in a scene, so destructors that run inside app.reset() or
// registerScene can still record into it after the object is gone.
std::vector<std::string> lifeLog;

// A scene that writes its life into lifeLog under its own name.
class LoggedScene : public RecordingScene {
public:
    // loads is what load() reports; false makes registerScene treat the scene as failed, as
    // AFailedLoadSpoilsTheRegistryAndInit shows.
    LoggedScene(std::string name, bool loads = true) : name(std::move(name)), loads(loads) {}
    // Logging deletion lets the tests see which scenes the application deletes, and when,
    // including scenes it refuses without loading.
    ~LoggedScene() override { lifeLog.push_back("delete " + name); }
    bool load() override {
        lifeLog.push_back("load " + name);
        return loads;
    }
    void unload() override { lifeLog.push_back("unload " + name); }
    // The base call comes first so RecordingScene's enters and leaves counters, which the tests
    // read, stay in step with the log.
    void enter(Uint32 clock) override {
        RecordingScene::enter(clock);
        lifeLog.push_back("enter " + name);
    }
    void leave() override {
        RecordingScene::leave();
        lifeLog.push_back("leave " + name);
    }

    std::string name;
    bool loads;
};

class LoggedObject : public NamedObject {
public:
    explicit LoggedObject(std::string name) : name(std::move(name)) {}
    ~LoggedObject() override { lifeLog.push_back("delete " + name); }
    std::string name;
};

// The application over an archive that holds stand-ins for the show's
// pictures, so that whatever init registers under 1 can load.
class PresentationAppTest : public SdlVideoTest {
protected:
    void SetUp() override {
        SdlVideoTest::SetUp();
        lifeLog.clear();
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/glowmoth-registry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string path = (folder / "glowmoth.dat").string();
        // The second argument is the text stored as the archive's origin entry, which
        // StartupTest's origin() reads back.
        ASSERT_TRUE(writeTestArchive(path, "registry"));
        archive.reset(openArchive(path.c_str(), 0));
        ASSERT_NE(archive, nullptr);
        // The application gets only archive.get(); ownership of the archive stays with the
        // fixture.
        app = std::make_unique<PresentationApp>(archive.get(), clock);
    }
    void TearDown() override {
        app.reset();
        archive.reset();
        // The error_code overload keeps TearDown from throwing when the folder is already gone.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        SdlVideoTest::TearDown();
    }

    std::filesystem::path folder;
    ManualClock clock;
    std::unique_ptr<Archive> archive;
    std::unique_ptr<PresentationApp> app;
};

TEST_F(PresentationAppTest, InitSetsTheCaptionCreatesTheBankAndMakesSceneOneCurrent) {
    // The caption is already set before init, while the image bank exists only after it.
    EXPECT_STREQ(app->caption(), "Glowmoth 1.0");
    EXPECT_EQ(app->imageBank(), nullptr);
    ASSERT_TRUE(app->init());
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_STREQ(title, "Glowmoth 1.0");
    EXPECT_NE(app->imageBank(), nullptr);
    EXPECT_EQ(currentApplication(), app.get());
    EXPECT_TRUE(app->scenesLoaded());
    // Scene 1 is the show, loaded (this archive holds none of its pictures)
    // and current.
    Scene* show = app->sceneByNumber(1);
    EXPECT_NE(dynamic_cast<Presentation*>(show), nullptr);
    EXPECT_EQ(app->currentScene(), show);

    // A quit request ends the loop.
    clock.now = 500;
    pushQuit();
    app->run();
    EXPECT_FALSE(app->isRunning());
}

TEST_F(PresentationAppTest, WithNothingUnderOneTheLoopRunsAndDrawsNothing) {
    ASSERT_TRUE(app->init());
    app->switchScene(1);
    // Releasing after the switch leaves no current scene, so every following pass has nothing to
    // draw.
    app->releaseScenes();  // whatever init registered
    EXPECT_EQ(app->currentScene(), nullptr);
    // Ten passes of 30 ms each move the clock on by 300 ms; with no scene current, the step clock
    // still ends equal to the smoothed clock.
    for (int i = 0; i < 10; ++i) {
        clock.now += 30;
        app->runPass();
    }
    EXPECT_TRUE(app->isRunning());
    EXPECT_EQ(app->getStepClock(), app->getSmoothedClock());
    // Escape is marked held and also queued as a key-down event, then released afterwards so that
    // no key stays held for later tests.
    holdKey(SDLK_ESCAPE, true);
    pushKey(SDL_KEYDOWN, SDLK_ESCAPE);
    app->run();
    holdKey(SDLK_ESCAPE, false);
    EXPECT_FALSE(app->isRunning());
}

TEST_F(PresentationAppTest, InitMakesSceneOneCurrentAndEntersIt) {
    auto* scene = new LoggedScene("one");
    app->registerScene(1, scene);
    ASSERT_TRUE(app->init());
    EXPECT_EQ(app->sceneByNumber(1), scene);
    EXPECT_EQ(app->currentScene(), scene);
    // Entered once, at clock value 0, since nothing has moved the clock yet.
    EXPECT_EQ(scene->enters, std::vector<Uint32>{0});
    EXPECT_EQ(lifeLog, (std::vector<std::string>{"load one", "enter one"}));
}

TEST_F(PresentationAppTest, AFailedLoadSpoilsTheRegistryAndInit) {
    // A scene whose load fails is deleted at once and spoils the registry: scenesLoaded stays
    // false, every later registration is deleted unloaded, and init then fails with no current
    // scene.
    app->registerScene(1, new LoggedScene("broken", false));
    EXPECT_FALSE(app->scenesLoaded());
    EXPECT_EQ(app->sceneByNumber(1), nullptr);

    // Later scenes are deleted without being loaded or stored.
    app->registerScene(2, new LoggedScene("late"));
    EXPECT_EQ(app->sceneByNumber(2), nullptr);
    EXPECT_FALSE(app->scenesLoaded());
    EXPECT_EQ(lifeLog, (std::vector<std::string>{"load broken", "delete broken", "delete late"}));

    EXPECT_FALSE(app->init());
    EXPECT_EQ(app->currentScene(), nullptr);
}

TEST_F(PresentationAppTest, UnknownNumbersGiveNoScene) {
    auto* scene = new LoggedScene("one");
    app->registerScene(1, scene);
    ASSERT_TRUE(app->init());
    // Zero, negative, unregistered and large numbers all give null.
    for (int number : {0, 2, -1, 1000}) {
        EXPECT_EQ(app->sceneByNumber(number), nullptr) << number;
    }
    // Switching to an unknown number still makes the old scene leave (leaves becomes 1) and leaves
    // nothing current, so the pass draws nothing.
    app->switchScene(2);
    EXPECT_EQ(app->currentScene(), nullptr);
    EXPECT_EQ(scene->leaves, 1);
    app->runPass();
    EXPECT_EQ(scene->draws, 0);
}

TEST_F(PresentationAppTest, ReleaseGoesInAscendingOrderScenesFirst) {
    app->registerScene(3, new LoggedScene("three"));
    app->registerScene(-2, new LoggedScene("minus two"));
    app->registerScene(1, new LoggedScene("one"));
    app->addNamedObject("b", new LoggedObject("b"));
    app->addNamedObject("B", new LoggedObject("B"));
    app->addNamedObject("a", new LoggedObject("a"));
    EXPECT_NE(app->namedObject("B"), nullptr);
    EXPECT_EQ(app->namedObject("c"), nullptr);
    ASSERT_TRUE(app->init());
    // Cleared after init, so only what destruction does is compared.
    lifeLog.clear();

    // Destruction unloads and deletes scenes by ascending number, -2 before 1 before 3, then
    // deletes named objects by byte order, where "B" (0x42) sorts before "a" (0x61) and "b".
    app.reset();
    // No leave for the current scene, and names compare byte-wise.
    EXPECT_EQ(lifeLog, (std::vector<std::string>{"unload minus two", "delete minus two", "unload one",
                                                  "delete one", "unload three", "delete three", "delete B",
                                                  "delete a", "delete b"}));
}

TEST_F(PresentationAppTest, ReleasedScenesAreNoLongerDrawn) {
    app->registerScene(1, new LoggedScene("one"));
    ASSERT_TRUE(app->init());
    // releaseAll clears the current scene as well as the registry.
    app->releaseAll();
    EXPECT_EQ(app->currentScene(), nullptr);
    EXPECT_EQ(app->sceneByNumber(1), nullptr);
    clock.now += 100;
    app->runPass();  // would draw a deleted scene if it were still current
    EXPECT_EQ(lifeLog, (std::vector<std::string>{"load one", "enter one", "unload one", "delete one"}));
}

TEST_F(PresentationAppTest, ANumberIsRegisteredOnce) {
    auto* first = new LoggedScene("first");
    // A taken number keeps its first scene; the newcomer is deleted without being loaded, and the
    // registry stays loaded.
    app->registerScene(4, first);
    // The second scene is released unloaded: its load could reach into the
    // running application.
    app->registerScene(4, new LoggedScene("second"));
    EXPECT_EQ(app->sceneByNumber(4), first);
    EXPECT_TRUE(app->scenesLoaded());
    EXPECT_EQ(lifeLog, (std::vector<std::string>{"load first", "delete second"}));
}

TEST_F(PresentationAppTest, ASceneHandedOverAgainStaysAsItIs) {
    auto* scene = new LoggedScene("one");
    app->registerScene(1, scene);
    // The same pointer handed over again, under its own number or another, is neither loaded again
    // nor deleted, and number 2 stays empty.
    app->registerScene(1, scene);
    app->registerScene(2, scene);
    EXPECT_EQ(app->sceneByNumber(1), scene);
    EXPECT_EQ(app->sceneByNumber(2), nullptr);
    // Not even a spoilt registry deletes what it holds.
    app->registerScene(3, new LoggedScene("broken", false));
    app->registerScene(1, scene);
    EXPECT_EQ(app->sceneByNumber(1), scene);
    EXPECT_EQ(lifeLog, (std::vector<std::string>{"load one", "load broken", "delete broken"}));
    lifeLog.clear();
    // The scene is unloaded and deleted once, however many times it was handed over.
    app.reset();
    EXPECT_EQ(lifeLog, (std::vector<std::string>{"unload one", "delete one"}));
}

TEST_F(PresentationAppTest, ASecondPresentationUnderOneLeavesTheRunningClocksAlone) {
    ASSERT_TRUE(app->init());
    clock.now += 5000;
    app->runPass();
    const Uint32 smoothed = app->getSmoothedClock();
    const Uint32 stepped = app->getStepClock();
    // The clocks must have moved off zero for the comparison below to mean anything.
    ASSERT_GT(stepped, 0u);
    // Number 1 already holds init's show, so this registration is refused and neither clock moves.
    app->registerScene(1, new Presentation);
    EXPECT_EQ(app->getSmoothedClock(), smoothed);
    EXPECT_EQ(app->getStepClock(), stepped);
}

TEST_F(PresentationAppTest, ANamedObjectReplacedUnderItsNameIsDeleted) {
    app->addNamedObject("x", new LoggedObject("old"));
    auto* replacement = new LoggedObject("new");
    // Replacing a named object deletes the old one at once, and releaseNamedObjects drops the name
    // itself.
    app->addNamedObject("x", replacement);
    EXPECT_EQ(app->namedObject("x"), replacement);
    EXPECT_EQ(lifeLog, std::vector<std::string>{"delete old"});
    app->releaseNamedObjects();
    EXPECT_EQ(app->namedObject("x"), nullptr);
}

}  // namespace
