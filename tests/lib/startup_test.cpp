// Start-up pieces that run inside the test process: the configuration thread
// and the static configuration itself.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "lib/app.hpp"
#include "lib/app_state.hpp"
#include "lib/config.hpp"
#include "overlay/window_modes.hpp"
#include "support/test_support.hpp"

namespace tarnwick {
namespace {

// Runs the closure on the thread build_context_on_large_stack provides, reads that thread's own
// stack size and expects at least 8 × 1024 × 1024 = 8388608 bytes; a closure that throws must come
// back as an error result, not as an exception.
TEST(ConfigThread, RunsOnAnEightMebibyteStackAndReportsAPanic) {
    size_t stack = 0;
    auto built = build_context_on_large_stack([&] {
        pthread_attr_t attr;
        // pthread_getattr_np fills attr for the calling thread, which is the builder's thread
        // here, not the test's; the attr is destroyed once the size is read.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return generate_context();
    });
    ASSERT_TRUE(built.ok());
    EXPECT_GE(stack, 8u * 1024 * 1024);

    // The return type is spelled out so the lambda has the Context signature even though its body
    // only throws; the error text is a fixed prefix followed by the exception's message.
    auto failed = build_context_on_large_stack([]() -> shell::Context { throw std::runtime_error("boom"); });
    EXPECT_EQ(failed.error(), "creating the generated configuration panicked: boom");
}

TEST(StaticConfiguration, IdentityWindowAndRights) {
    shell::Context context = generate_context();
    EXPECT_EQ(context.product_name, "Tarnwick");
    EXPECT_EQ(context.version, "0.2.72");
    EXPECT_EQ(context.identifier, "com.tarnwick.app");
    ASSERT_EQ(context.windows.size(), 1u);
    // The generated configuration has exactly one window, asserted above, so index 0 is window
    // "main".
    const shell::WindowConfig& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Tarnwick Overlay");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.width, 960);
    EXPECT_EQ(main.height, 760);
    EXPECT_TRUE(main.center);
    // The window starts hidden, undecorated, transparent and without a shadow, and stays above
    // other windows on every workspace.
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.transparent);
    EXPECT_TRUE(main.always_on_top);
    EXPECT_TRUE(main.visible_on_all_workspaces);
    EXPECT_TRUE(main.resizable);
    EXPECT_TRUE(main.accept_first_mouse);
    EXPECT_FALSE(main.shadow);
    EXPECT_EQ(context.trusted_window_labels, (std::vector<std::string>{"main", "desktop-card-preview"}));

    // The icon is asserted present first because the next line dereferences it.
    ASSERT_TRUE(context.default_window_icon);
    const shell::Icon& icon = *context.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    // A 32 by 32 icon at four bytes per pixel holds 32 × 32 × 4 = 4096 bytes, so byte 3 is the
    // alpha of the top-left pixel.
    EXPECT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.rgba[3], 0);                         // a transparent corner
    // Pixel (16, 16) starts at (16 × 32 + 16) × 4 = 2112, so its alpha is byte 2115.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // an opaque middle
}

// Environment variables are set or cleared only inside the inner block; the policy is copied out
// so the checks after the block read the text built while they were in force.
TEST(StaticConfiguration, ServiceAddressesComeFromOnePlaceAndFeedThePolicy) {
    std::string policy;
    {
        testing::ScopedEnv api("TARNWICK_API_BASE", "http://127.0.0.1:8123/");
        testing::ScopedEnv art("TARNWICK_CARD_ART_BASE", "http://127.0.0.1:8124");
        // Clearing the storage variable leaves its default, while the two set variables replace
        // theirs; the trailing slash on the API value is dropped.
        testing::ScopedEnv storage("TARNWICK_STORAGE_BASE", std::nullopt);
        ServiceAddresses services = service_addresses();
        EXPECT_EQ(services.api_base, "http://127.0.0.1:8123");
        EXPECT_EQ(services.card_art_base, "http://127.0.0.1:8124");
        EXPECT_EQ(services.object_storage_base, "https://storage.tarnwick.app");
        shell::Context context = generate_context();
        policy = context.content_security_policy;
        // The front end reads the same addresses from its page's head.
        using Meta = std::pair<std::string, std::string>;
        // The page metadata lists the card-art base first and the API base second, and carries no
        // storage entry.
        EXPECT_EQ(context.page_meta, (std::vector<Meta>{{"tarnwick:card-art-base", "http://127.0.0.1:8124"},
                                                        {"tarnwick:api-base", "http://127.0.0.1:8123"}}));
    }
    EXPECT_NE(policy.find("script-src tarnwick:;"), std::string::npos);
    EXPECT_NE(policy.find("style-src tarnwick:;"), std::string::npos);
    // The API base appears only in connect-src, while img-src lists both the storage base and the
    // card-art base after the fixed sources.
    EXPECT_NE(policy.find("connect-src tarnwick: http://127.0.0.1:8123;"), std::string::npos);
    EXPECT_NE(
        policy.find("img-src tarnwick: asset: data: https://storage.tarnwick.app http://127.0.0.1:8124;"),
        std::string::npos);
}

// make_builder registers three managed states, AppState first and PanelRegistry last, two plugins
// with panel before opener, and all four handlers.
TEST(Registrations, SharedStatesAreManagedOnceEachInOrder) {
    shell::Builder builder = make_builder();
    ASSERT_EQ(builder.managed.size(), 3u);
    EXPECT_EQ(builder.managed[0].first, std::type_index(typeid(AppState)));
    EXPECT_EQ(builder.managed[2].first, std::type_index(typeid(overlay::PanelRegistry)));
    ASSERT_EQ(builder.plugins.size(), 2u);
    EXPECT_EQ(builder.plugins[0].name, "panel");
    EXPECT_EQ(builder.plugins[1].name, "opener");
    EXPECT_TRUE(builder.on_menu_event && builder.on_window_event && builder.on_command && builder.setup);

    // A second builder is made for the running app, separate from the one inspected above.
    shell::AppHandle app = shell::make_test_app(make_builder(), generate_context());
    auto state = shell::state<AppState>(app);
    ASSERT_NE(state, nullptr);
    // Each flag is reached through a pointer-like member and loaded atomically; all five start
    // false in a fresh app.
    for (const auto& flag : {state->assistant_running, state->cancel_requested, state->advance_requested,
                             state->skip_requested, state->tracker_running})
        EXPECT_FALSE(flag->load());
}

}  // namespace
}  // namespace tarnwick
