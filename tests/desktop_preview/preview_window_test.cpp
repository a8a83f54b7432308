// The preview window's follow turns and the handler on window "main", on the
// headless backend's window records with the pointer given by the test.
#include "desktop_preview/preview_window.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include "lib/command_test_support.hpp"
#include "support/test_support.hpp"

namespace tarnwick::desktop_preview {
namespace {

using testing::call;

// Token of the preview the fixture installs; tests expect it as the payload of the close event.
constexpr uint64_t kToken = 7;

// Threads of this process.
size_t thread_count() {
    // Counts the entries of /proc/self/task other than "." and "..", one per thread. It returns 0
    // if the directory cannot be opened.
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Places a shown preview straight into the shared state under its mutex, without any show command.
// follow_turn can then be driven one turn at a time.
class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app = testing::make_program_test_app();
        main = *shell::get_window(app, "main");
        ASSERT_TRUE(shell::show(main).ok());
        shell::WindowConfig config;
        config.label = kPreviewWindow;
        config.visible = false;
        ASSERT_TRUE(shell::create_window(app, config).ok());
        // A card row at (100, 300) 600 x 40; the preview window at (401, 292):
        // the card at its left edge, the pool list 12 to the right of it.
        auto preview = shell::state<DesktopPreviewStateLock>(app);
        // Worked geometry: the frame spans x 401 to 1093 and y 292 to 812. The card region is
        // frame-relative 0 to 240 by 0 to 336 and the pool 252 to 692 by 0 to 520. The row covers
        // x 100 to 700 and y 300 to 340.
        ShownPreview shown;
        shown.payload.token = kToken;
        shown.regions = {{0, 0, 240, 336}, {252, 0, 440, 520}};
        shown.source = {100, 300, 600, 40};
        shown.frame = {401, 292, 692, 520};
        std::lock_guard lock(preview->mutex);
        preview->state.token = kToken;
        preview->state.shown = shown;
    }
    // One follow turn with the pointer fixed at (x, y) and no button down. It returns
    // follow_turn's result, where false means the follow loop should end.
    bool turn_at(double x, double y) {
        overlay::PointerReader pointer = [x, y] {
            return std::optional<overlay::PointerState>({x, y, false});
        };
        return follow_turn(app, follow, pointer);
    }
    // Reads under the same mutex the follow turn uses.
    bool shown() {
        auto preview = shell::state<DesktopPreviewStateLock>(app);
        std::lock_guard lock(preview->mutex);
        return preview->state.shown.has_value();
    }

    shell::AppHandle app;
    shell::WindowHandle main;
    // Kept across turns; takes_clicks holds the last input setting applied to the window.
    FollowState follow;
};

TEST_F(PreviewWindow, TheRowAndThePreviewsPartsKeepItAndOnlyThePartsTakeClicks) {
    // (400, 320) is on the row and left of the frame, so the preview is kept but clicks pass
    // through.
    EXPECT_TRUE(turn_at(400, 320));
    EXPECT_TRUE(shown()) << "on the row";
    EXPECT_EQ(follow.takes_clicks, false);

    // Straight right onto the card: the window starts one point right of it.
    EXPECT_TRUE(turn_at(401, 320));
    EXPECT_TRUE(shown());
    EXPECT_EQ(follow.takes_clicks, true);
    // (753, 692) is frame-relative (352, 400), inside the pool, and below the row's bottom at 340.
    EXPECT_TRUE(turn_at(401 + 252 + 100, 292 + 400));
    EXPECT_TRUE(shown()) << "on the pool list, off the row";
    EXPECT_EQ(follow.takes_clicks, true);

    // Between the card and the pool, below the row: off everything.
    shell::take_emitted_events(app);
    // (647, 392) is frame-relative x 246, in the 12-point gap between card and pool, and below the
    // row. Nothing holds the preview, so it is hidden.
    EXPECT_TRUE(turn_at(401 + 246, 292 + 100));
    EXPECT_FALSE(shown());
    shell::run_pending_main_tasks(app);
    auto events = shell::take_emitted_events(app);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, "main");
    EXPECT_EQ(events[1].target, "desktop-card-preview");
    EXPECT_EQ(events[1].payload, kToken);
    EXPECT_TRUE(turn_at(401, 320));
    // With nothing shown, even a point on the row leaves takes_clicks empty.
    EXPECT_FALSE(follow.takes_clicks.has_value()) << "nothing shown: the setting is forgotten";
}

TEST_F(PreviewWindow, AZeroWidthRegionCountsOnItsLine) {
    {
        auto preview = shell::state<DesktopPreviewStateLock>(app);
        std::lock_guard lock(preview->mutex);
        // A single zero-width region at frame-relative x 10 and height 100.
        preview->state.shown->regions = {{10, 0, 0, 100}};
    }
    // Frame-relative (10, 50) lies on that zero-width line and counts as inside, so the preview is
    // kept and takes clicks.
    EXPECT_TRUE(turn_at(401 + 10, 292 + 50));
    EXPECT_TRUE(shown());
    EXPECT_EQ(follow.takes_clicks, true);
}

TEST_F(PreviewWindow, AHiddenMainHidesThePreviewAndAGoneMainEndsTheThread) {
    // With "main" hidden, the next turn hides the preview even though the pointer is on the row.
    ASSERT_TRUE(shell::hide(main).ok());
    EXPECT_TRUE(turn_at(400, 320));
    EXPECT_FALSE(shown());

    overlay::PointerReader unreadable = [] { return std::optional<overlay::PointerState>(); };
    // An unreadable pointer does not end the loop while "main" exists.
    EXPECT_TRUE(follow_turn(app, follow, unreadable));
    ASSERT_TRUE(shell::close(main).ok());
    {
        auto preview = shell::state<DesktopPreviewStateLock>(app);
        std::lock_guard lock(preview->mutex);
        preview->state.shown = ShownPreview{};
    }
    // Once "main" is closed the turn returns false, even with a preview shown.
    EXPECT_FALSE(follow_turn(app, follow, unreadable));
}

TEST_F(PreviewWindow, MainsMovesResizesAndFocusLossHideItOnceTheWindowIsPrepared) {
    using Kind = shell::WindowEvent::Kind;
    hide_preview_on_main_window_event(main, {Kind::Moved});
    EXPECT_TRUE(shown()) << "before a prepare the handler is not attached";
    // Setting the flag directly stands for a prepared window.
    shell::state<DesktopPreviewStateLock>(app)->main_events_hide_preview = true;
    // Focus gained, a close request, and any event on the preview window itself leave the preview
    // shown.
    hide_preview_on_main_window_event(main, {Kind::Focused, true});
    hide_preview_on_main_window_event(main, {Kind::CloseRequested});
    hide_preview_on_main_window_event(*shell::get_window(app, kPreviewWindow), {Kind::Moved});
    EXPECT_TRUE(shown());
    // Each of moved, resized, destroyed and focus lost hides a freshly installed preview.
    for (auto event : {shell::WindowEvent{Kind::Moved}, shell::WindowEvent{Kind::Resized},
                       shell::WindowEvent{Kind::Destroyed}, shell::WindowEvent{Kind::Focused, false}}) {
        {
            auto preview = shell::state<DesktopPreviewStateLock>(app);
            std::lock_guard lock(preview->mutex);
            preview->state.shown = ShownPreview{};
        }
        hide_preview_on_main_window_event(main, event);
        EXPECT_FALSE(shown());
    }
}

TEST(PreparePreview, CreatesTheWindowAndItsFollowThreadOnce) {
    // The follow thread reads no pointer here.
    testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    // An app with no "main" window cannot be prepared.
    auto without_main = testing::make_program_test_app(/*with_main=*/false);
    EXPECT_EQ(call(without_main, "prepare_desktop_card_preview").value, "No main window");

    auto app = testing::make_program_test_app();
    // Counted before the first prepare, so the follow thread it starts shows up as at least one
    // more thread.
    size_t before = thread_count();
    auto first = call(app, "prepare_desktop_card_preview");
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value, true);
    auto preview = shell::get_window(app, kPreviewWindow);
    ASSERT_TRUE(preview);
    EXPECT_FALSE(*shell::is_visible(*preview));
    size_t after_first = thread_count();
    EXPECT_EQ(call(app, "prepare_desktop_card_preview").value, true);
    // A second prepare answers true again but starts no thread.
    EXPECT_EQ(thread_count(), after_first) << "no second follow thread";
    EXPECT_GE(after_first, before + 1);
}

}  // namespace
}  // namespace tarnwick::desktop_preview
