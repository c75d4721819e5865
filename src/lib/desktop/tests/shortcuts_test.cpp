/*
 * Tests the text form of shortcuts and the life of the three global ones, from start-up through
 * changes to key presses. The fixture points APP_DATA_DIR at a temporary folder and supplies a
 * FakeService that keeps the grabbed combinations in a set. Most fixture tests call start() first,
 * which installs that service and registers the saved or default shortcuts, then compare the
 * service's set, the files and the texts in force. Those texts and registrations are process-wide,
 * so they are reset before and after each test.
 */
#include "framework/testing/fake_app.h"
#include "lib/desktop/shortcuts.h"
#include "lib/state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace wyk;
using wyk::fw::testing::FakeApp;

namespace {

// For text known to parse: the result is dereferenced unchecked, so a bad spelling here is
// undefined behaviour rather than a test failure.
Shortcut sc(const char* text) { return *parse_accelerator(text).shortcut; }

// Records registrations; refuses the combinations listed in `held` as another program would.
class FakeService : public ShortcutService {
public:
    std::optional<std::string> register_shortcut(const Shortcut& s) override {
        // Keyed by the GTK form, so two spellings of one combination meet in the same entry.
        // Entries in held must be written that way too, as "<Alt>h" and not "Alt+H".
        if (held.count(gtk_accelerator(s))) return std::string("held by another program");
        active.insert(gtk_accelerator(s));
        return std::nullopt;
    }
    // Erasing a combination that is not in the set does nothing, so a needless unregister goes
    // unnoticed here.
    void unregister_shortcut(const Shortcut& s) override { active.erase(gtk_accelerator(s)); }
    std::set<std::string> held, active;
};

// A file that cannot be opened gives an empty string, so a missing file shows up as a mismatch in
// the comparison.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        // The state outlives a test within one process, so without this a test would start with
        // the shortcuts of the one before.
        reset_shortcuts_for_tests();
        dir = std::filesystem::temp_directory_path() / ("wyk-shortcuts-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        APP_DATA_DIR.set(dir);
        service = std::make_shared<FakeService>();
    }
    void TearDown() override {
        reset_shortcuts_for_tests();
        APP_DATA_DIR.set(std::nullopt);
        std::filesystem::remove_all(dir);
    }
    void write(const char* file, const std::string& text) { std::ofstream(dir / file) << text; }
    // Runs start-up against the fake service and returns its log lines, which go to stderr.
    std::string start() {
        ::testing::internal::CaptureStderr();
        register_startup_shortcuts_with(app, service);
        return ::testing::internal::GetCapturedStderr();
    }

    FakeApp app;
    std::filesystem::path dir;
    std::shared_ptr<FakeService> service;
};

}  // namespace

TEST(Accelerator, SameShortcutHoweverWritten) {
    // Case, blanks, modifier order and the Key prefix make no difference. In the last text
    // CommandOrControl and Ctrl are the same modifier here, and naming it twice counts once.
    const char* same[] = {"CmdOrCtrl+Shift+KeyJ", "cmdorctrl + shift + j", "Shift+Control+J", "CONTROL+SHIFT+keyj",
                          "CommandOrControl+Ctrl+Shift+J"};
    for (const char* t : same) {
        auto p = parse_accelerator(t);
        ASSERT_TRUE(p.shortcut) << t << ": " << p.error;
        EXPECT_EQ(*p.shortcut, sc("CmdOrCtrl+Shift+KeyJ")) << t;
        EXPECT_EQ(gtk_accelerator(*p.shortcut), "<Shift><Control>j");
    }
}

TEST(Accelerator, KeysAndTheirXNames) {
    struct Case {
        const char* text;
        const char* gtk;
    };
    // CommandOrControl gives Control, but plain Command gives Super. F9 shows that a key without
    // modifiers is accepted, and F24 is the last function key, as F25 is refused in the next test.
    const Case cases[] = {
        {"CommandOrControl+Alt+Space", "<Control><Alt>space"},
        {"CmdOrCtrl+Shift+KeyM", "<Shift><Control>m"},
        {"Alt+F4", "<Alt>F4"},
        {"CommandOrControl+Backspace", "<Control>BackSpace"},
        {"Super+Up", "<Super>Up"},
        {"Ctrl+ArrowLeft", "<Control>Left"},
        {"Option+Digit1", "<Alt>1"},
        {"Ctrl+7", "<Control>7"},
        {"Ctrl+Enter", "<Control>Return"},
        {"Ctrl+-", "<Control>minus"},
        {"Ctrl+Slash", "<Control>slash"},
        {"Ctrl+F24", "<Control>F24"},
        {"Command+Numpad5", "<Super>KP_5"},
        {"F9", "F9"},
    };
    for (const auto& c : cases) {
        auto p = parse_accelerator(c.text);
        ASSERT_TRUE(p.shortcut) << c.text << ": " << p.error;
        EXPECT_EQ(gtk_accelerator(*p.shortcut), c.gtk) << c.text;
    }
}

TEST(Accelerator, ParseErrors) {
    // The bad texts cover empty parts, modifiers with no key, a modifier after the key, two keys,
    // and function keys on both sides of the range F1 to F24.
    const char* bad[] = {"",    "Ctrl+",      "Ctrl++J",  "Ctrl+Shift", "Ctrl+J+Shift",
                         "J+K", "Ctrl+Blorp", "Ctrl+F25", "Ctrl+F0",    "Ctrl+KeyJJ"};
    for (const char* t : bad) {
        auto p = parse_accelerator(t);
        EXPECT_FALSE(p.shortcut) << t;
        EXPECT_FALSE(p.error.empty()) << t;
    }
    Shortcut s;
    std::string err;
    // parse_shortcut puts the offending text in front of the parser's own message, and the set
    // commands return that result as their error.
    EXPECT_FALSE(parse_shortcut("Ctrl+Blorp", s, err));
    EXPECT_EQ(err, "Invalid shortcut 'Ctrl+Blorp': unknown key 'Blorp'");
}

TEST_F(Shortcuts, GettersAndFiles) {
    EXPECT_EQ(get_global_shortcut(), "CmdOrCtrl+Shift+KeyJ");
    EXPECT_EQ(get_dictation_shortcut(), "CmdOrCtrl+Shift+KeyM");
    EXPECT_EQ(get_docs_search_shortcut(), "CommandOrControl+Alt+Space");

    struct Case {
        std::string body;
        std::optional<std::string> saved;
    };
    // An empty accelerator is still a saved text and is returned as such. A number, an array,
    // broken JSON and an empty file count as nothing saved, so the getter falls back to the
    // default.
    const Case cases[] = {
        {R"({"accelerator":"Alt+K"})", "Alt+K"},
        {R"({"accelerator":"Alt+K","other":1})", "Alt+K"},
        {R"({"accelerator":""})", ""},
        {R"({"accelerator":5})", std::nullopt},
        {R"(["Alt+K"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        write("dictation_shortcut.json", c.body);
        EXPECT_EQ(load_dictation_shortcut(), c.saved) << c.body;
        EXPECT_EQ(get_dictation_shortcut(), c.saved.value_or("CmdOrCtrl+Shift+KeyM")) << c.body;
    }
    // Without a data folder there is no path to read, and the getter still has to answer with the
    // default.
    APP_DATA_DIR.set(std::nullopt);
    EXPECT_FALSE(shortcut_file_path());
    EXPECT_EQ(get_dictation_shortcut(), "CmdOrCtrl+Shift+KeyM");
}

TEST_F(Shortcuts, StartupRegistersSavedOrDefaultsInOrder) {
    write("shortcut.json", R"({"accelerator":"Alt+Q"})");
    write("docs_search_shortcut.json", R"({"accelerator":"Ctrl+Blorp"})");
    const std::string log = start();
    // The whole log is compared, which fixes the order: quick chat, dictation, document search. A
    // spec that does not parse costs just its own registration.
    EXPECT_EQ(log,
              "[WYK] Global shortcut registered: Alt+Q\n"
              "[WYK] Dictation shortcut registered: CmdOrCtrl+Shift+KeyM\n"
              "[WYK] Bad docs-search shortcut spec: Invalid shortcut 'Ctrl+Blorp': unknown key 'Blorp'\n");
    EXPECT_EQ(service->active, (std::set<std::string>{"<Alt>q", "<Shift><Control>m"}));
    // The unparseable saved text is still the one in force.
    EXPECT_EQ(current_docs_search_shortcut(), "Ctrl+Blorp");
    EXPECT_EQ(current_dictation_shortcut(), "CmdOrCtrl+Shift+KeyM");
}

TEST_F(Shortcuts, StartupRegistrationFailureOnlyLogs) {
    service->held = {"<Shift><Control>j"};
    const std::string log = start();
    EXPECT_NE(log.find("[WYK] Failed to register global shortcut 'CmdOrCtrl+Shift+KeyJ': held by another program\n"),
              std::string::npos);
    // Document search is registered last, so its line proves that start-up went on after the first
    // shortcut was refused.
    EXPECT_NE(log.find("[WYK] Docs-search shortcut registered: CommandOrControl+Alt+Space\n"), std::string::npos);
}

TEST_F(Shortcuts, EmptySavedTextKeepsTheDefaultInForce) {
    write("dictation_shortcut.json", R"({"accelerator":""})");
    const std::string log = start();
    EXPECT_NE(log.find("[WYK] Bad dictation shortcut spec: Invalid shortcut '': "), std::string::npos);
    // The two getters part here: get_ reads the file and returns the empty text, while current_
    // returns the text in force, which an empty one does not replace.
    EXPECT_EQ(get_dictation_shortcut(), "");
    EXPECT_EQ(current_dictation_shortcut(), "CmdOrCtrl+Shift+KeyM");
}

TEST_F(Shortcuts, SetGlobalMovesTheGrabAndWritesTheFile) {
    start();
    ASSERT_TRUE(set_global_shortcut(app, "alt + shift + k").is_ok());
    EXPECT_TRUE(service->active.count("<Shift><Alt>k"));
    EXPECT_FALSE(service->active.count("<Shift><Control>j"));
    // The text is saved as the user typed it, blanks and case included. Just the grab uses the
    // parsed form.
    EXPECT_EQ(slurp(dir / "shortcut.json"), R"({"accelerator":"alt + shift + k"})");
    EXPECT_EQ(get_global_shortcut(), "alt + shift + k");
}

TEST_F(Shortcuts, FailedChangeKeepsThePreviousShortcut) {
    start();
    service->held = {"<Alt>h"};
    auto r = set_global_shortcut(app, "Alt+H");
    EXPECT_EQ(r.error(), "Failed to register shortcut: held by another program");
    // The old grab must survive a refusal, or the user would be left with no shortcut at all.
    EXPECT_TRUE(service->active.count("<Shift><Control>j"));
    // No file is written for a refused change, so the next start does not try the refused
    // combination.
    EXPECT_FALSE(std::filesystem::exists(dir / "shortcut.json"));

    r = set_dictation_shortcut(app, "Alt+H");
    EXPECT_EQ(r.error(), "Failed to register dictation shortcut: held by another program");
    EXPECT_TRUE(service->active.count("<Shift><Control>m"));
    EXPECT_EQ(current_dictation_shortcut(), "CmdOrCtrl+Shift+KeyM");

    r = set_docs_search_shortcut(app, "Ctrl+Nope");
    EXPECT_EQ(r.error(), "Invalid shortcut 'Ctrl+Nope': unknown key 'Nope'");
    // A text that does not parse is turned down with the three start-up grabs still in place.
    EXPECT_EQ(service->active.size(), 3u);
}

// A change that cannot be saved would be gone at the next start: it is refused and the old one stays.
TEST_F(Shortcuts, ChangeThatCannotBeSavedKeepsThePreviousShortcut) {
    start();
    // A folder where the saved file goes: the new file cannot take its place.
    std::filesystem::create_directories(dir / "dictation_shortcut.json" / "x");
    // Alt+D is free, so saving is the step that fails. The folder in the way is not empty, so a
    // file cannot replace it.
    auto r = set_dictation_shortcut(app, "Alt+D");
    ASSERT_FALSE(r.is_ok());
    EXPECT_TRUE(r.error().starts_with("Failed to save dictation shortcut: ")) << r.error();
    EXPECT_EQ(current_dictation_shortcut(), "CmdOrCtrl+Shift+KeyM");
    // Alt+D is absent, so a grab taken for the failed change is given back.
    EXPECT_EQ(service->active,
              (std::set<std::string>{"<Shift><Control>j", "<Shift><Control>m", "<Control><Alt>space"}));
    // The combination is free for another shortcut.
    ASSERT_TRUE(set_global_shortcut(app, "Alt+D").is_ok());
    EXPECT_EQ(get_global_shortcut(), "Alt+D");
}

TEST_F(Shortcuts, CombinationOfAnotherShortcutIsRefused) {
    start();
    // Clashes are found on the parsed combination: Ctrl+Shift+M is the default dictation shortcut,
    // although that is spelled CmdOrCtrl+Shift+KeyM.
    auto r = set_global_shortcut(app, "Ctrl+Shift+M");
    EXPECT_EQ(r.error(), "Failed to register shortcut: already used by the dictation shortcut");
    r = set_docs_search_shortcut(app, "control+shift+keyj");
    EXPECT_EQ(r.error(), "Failed to register docs-search shortcut: already used by the quick-chat shortcut");
    // Setting a shortcut to its own combination written differently is fine.
    ASSERT_TRUE(set_dictation_shortcut(app, "shift+ctrl+m").is_ok());
    EXPECT_EQ(current_dictation_shortcut(), "shift+ctrl+m");
    EXPECT_EQ(slurp(dir / "dictation_shortcut.json"), R"({"accelerator":"shift+ctrl+m"})");
    // The combination did not change, just its spelling, so it must still be grabbed afterwards.
    // Releasing the old one after taking the new would leave two.
    EXPECT_EQ(service->active.size(), 3u);
}

TEST_F(Shortcuts, SetDictationStoresTheTextInForce) {
    start();
    ASSERT_TRUE(set_dictation_shortcut(app, "Alt+D").is_ok());
    EXPECT_EQ(current_dictation_shortcut(), "Alt+D");
    EXPECT_TRUE(service->active.count("<Alt>d"));
    EXPECT_FALSE(service->active.count("<Shift><Control>m"));
    // Drops whatever the change itself emitted, so the size check below counts the press alone.
    app.take_events();
    on_global_shortcut(app, sc("Alt+D"), true);
    auto ev = app.take_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "wyk:toggle-dictation");
    // The old combination is no longer dictation: it now counts as the quick-chat toggle.
    on_global_shortcut(app, sc("CmdOrCtrl+Shift+KeyM"), true);
    // No quick-chat window was built in this test, so the toggle has nothing to show and emits
    // nothing.
    EXPECT_TRUE(app.take_events().empty());
}

TEST_F(Shortcuts, PressHandler) {
    start();
    fw::WindowConfig c;
    c.label = "quick-chat";
    // Built hidden, so that the first press has something to show.
    c.visible = false;
    app.build_window(c, nullptr);
    auto* bar = app.fake("quick-chat");

    on_global_shortcut(app, sc("CmdOrCtrl+Shift+KeyJ"), false);  // release: nothing
    EXPECT_FALSE(bar->visible);
    EXPECT_TRUE(app.take_events().empty());

    on_global_shortcut(app, sc("CmdOrCtrl+Shift+KeyJ"), true);
    EXPECT_TRUE(bar->visible);
    EXPECT_TRUE(bar->focused);
    // Visible but not focused: shown and focused again, not hidden.
    bar->focused = false;
    on_global_shortcut(app, sc("CmdOrCtrl+Shift+KeyJ"), true);
    EXPECT_TRUE(bar->visible);
    EXPECT_TRUE(bar->focused);
    // The bar is now both visible and focused, the one state in which a press hides it.
    on_global_shortcut(app, sc("CmdOrCtrl+Shift+KeyJ"), true);
    EXPECT_FALSE(bar->visible);
    app.take_events();

    // The handler compares parsed shortcuts, so Ctrl+Alt+Space matches the default written as
    // CommandOrControl+Alt+Space.
    on_global_shortcut(app, sc("Ctrl+Alt+Space"), true);
    auto ev = app.take_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "wyk:open-docs-search");
    ASSERT_NE(app.fake("main"), nullptr);  // brought forward (built, as it did not exist)
    EXPECT_TRUE(app.fake("main")->visible);
}

TEST_F(Shortcuts, WithoutAServiceTheSetCommandsSayWhy) {
    // Start-up accepts a null service. The set command then returns an error with the reason
    // instead of saving a shortcut that nothing would grab.
    register_startup_shortcuts_with(app, nullptr);
    EXPECT_EQ(set_global_shortcut(app, "Alt+K").error(),
              "Failed to register shortcut: global shortcuts are not available");
}
