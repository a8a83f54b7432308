// The shell's core through the test application: answers, the allow-list,
// managed state, events, channels, tasks, exit requests and window records.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "json/parse.hpp"
#include "shell/core.hpp"
#include "support/test_support.hpp"

namespace tarnwick::shell {
namespace {

// Collects what one page request's reply callback delivered; count lets each routing case check
// that the callback ran exactly once, not zero times or twice.
struct Answer {
    bool ok = false;
    Json value;
    int count = 0;
};

// A single window labelled "main" is configured, hidden and 960 by 760; "desktop-card-preview" is
// on the allow-list but has no configured window, so it may send commands while no window record
// exists for it.
Context test_context() {
    Context context;
    context.product_name = "Tarnwick";
    context.version = "0.2.72";
    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.width = 960;
    main.height = 760;
    main.visible = false;
    context.windows = {main};
    context.trusted_window_labels = {"main", "desktop-card-preview"};
    return context;
}

// Handles three command names and returns false for any other, which the routing cases expect to
// come back as "Command <name> not found".
Builder test_builder() {
    Builder builder;
    builder.on_command = [](CommandRequest& request) {
        if (request.name == "get_app_version") {
            request.reply.resolve("0.2.72");
            return true;
        }
        if (request.name == "later") {
            // Answers from another thread, as an asynchronous command does.
            std::thread([reply = request.reply] { reply.resolve("done"); }).join();
            return true;
        }
        // The routing cases expect the exception's text, "handler failed", as the rejection value.
        if (request.name == "throws") throw std::runtime_error("handler failed");
        return false;
    };
    return builder;
}

Answer call(const AppHandle& app, const std::string& command, Json args = Json::object(),
            const std::string& window = "main") {
    // The callback holds its own shared reference to the record; call copies the record as soon as
    // handle_page_request returns, so only answers given by then are seen.
    auto answer = std::make_shared<Answer>();
    handle_page_request(app, window, command, std::move(args), false, [answer](bool ok, Json value) {
        answer->ok = ok;
        answer->value = std::move(value);
        answer->count++;
    });
    return *answer;
}

TEST(Responder, AnswersExactlyOnceFromAnyThread) {
    std::atomic<int> sent{0};
    Json first;
    // sent counts every callback call, and first keeps only the value of the first one.
    Responder reply([&](bool, Json value) {
        if (sent++ == 0) first = value;
    });
    EXPECT_FALSE(reply.answered());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([reply, i] { i % 2 ? reply.resolve(i) : reply.reject("no"); });
    for (auto& t : threads) t.join();
    // A resolve after the race still leaves the count at one.
    reply.resolve("late");
    EXPECT_EQ(sent.load(), 1);
    EXPECT_TRUE(reply.answered());

    // A default Responder has no callback: resolving it does nothing and it stays unanswered.
    Responder nobody;  // a request nobody waits for (a menu's exit) is a no-op
    nobody.resolve(nullptr);
    EXPECT_FALSE(nobody.answered());
}

// An answer written as JSON text goes to a backend that takes text as it is,
// wrapped exactly as the message built from the value would be written; a
// host that takes only values gets the value read back.
TEST(Responder, AnswersWrittenAsTextKeepTheirBytes) {
    // The text mixes non-ASCII characters, escaped quotes, a backslash, null and an empty object,
    // so a byte comparison shows it was passed on unchanged rather than written again from a
    // parsed value.
    const std::string text = R"({"name":"引号\"名\"\\","list":[1,null,true],"empty":{}})";
    std::string taken;
    int sent = 0;
    // With a text callback given, the value callback is expected never to run, and the later
    // resolve is ignored after the text answer.
    Responder texts([&](bool, Json) { ++sent; },
                    [&](std::string json_text) { taken = std::move(json_text); });
    texts.resolve_json_text(text);
    texts.resolve("late");
    EXPECT_EQ(taken, text);
    EXPECT_EQ(sent, 0);

    Json value;
    bool ok = false;
    // Only a value callback is given here, so the text must be parsed; the result is compared by
    // its dump against the same text parsed directly.
    Responder values([&](bool resolved, Json v) {
        ok = resolved;
        value = std::move(v);
    });
    values.resolve_json_text(text);
    EXPECT_TRUE(ok);
    EXPECT_EQ(value.dump(), Json::parse(text).dump());

    // The ids cover an integer, a string that needs escaping, null, the largest 64-bit unsigned
    // value and a non-ASCII string.
    for (const Json& id : {Json(7), Json("a\"b\\"), Json(nullptr), Json(18446744073709551615u), Json("名")}) {
        SCOPED_TRACE(id.dump());
        // dump(-1, ' ', false, replace) writes compactly, keeps non-ASCII as raw UTF-8 rather than
        // escapes, and replaces invalid UTF-8 instead of throwing; answer_json_text must match
        // that byte for byte.
        EXPECT_EQ(answer_json_text(id, text), (Json{{"id", id}, {"ok", Json::parse(text)}})
                                                  .dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

TEST(PageRequests, RoutesAnswersAndRefusals) {
    AppHandle app = make_test_app(test_builder(), test_context());
    struct Case {
        std::string command;
        std::string window;
        bool ok;
        Json value;
    };
    // Each row gives the command, the sending window, the expected ok flag and the value; among
    // plugin window commands is_visible and inner_size are allowed while set_size and show are
    // refused, and an unknown plugin command is "not found".
    const Case cases[] = {
        {"get_app_version", "main", true, "0.2.72"},
        {"get_app_version", "desktop-card-preview", true, "0.2.72"},
        {"later", "main", true, "done"},
        {"Exit_app", "main", false, "Command Exit_app not found"},
        {"throws", "main", false, "handler failed"},
        {"get_app_version", "somewhere-else", false,
         "Command get_app_version not allowed for window somewhere-else"},
        {"plugin:window|set_size", "main", false, "Command plugin:window|set_size not allowed"},
        {"plugin:window|show", "main", false, "Command plugin:window|show not allowed"},
        {"plugin:nothing|here", "main", false, "Command plugin:nothing|here not found"},
        {"plugin:window|is_visible", "main", true, false},
        {"plugin:window|inner_size", "main", true, Json{{"width", 960.0}, {"height", 760.0}}},
        {"plugin:opener|open_url", "main", false, "Not allowed to open url file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.window);
        // Only open_url takes arguments; every other case sends an empty object.
        Json args =
            c.command == "plugin:opener|open_url" ? Json{{"url", "file:///etc/passwd"}} : Json::object();
        Answer answer = call(app, c.command, args, c.window);
        // The count is checked on every path, including refusals and a throwing handler.
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.value);
    }
}

// A request's arguments are read by one set of rules whatever their length:
// every member keeps its text, of a key given twice the last one counts, and
// a malformed member makes the message malformed. Before, a long member
// given first won over a short one given last, and a malformed long member
// went through.
TEST(PageRequests, ArgumentsReadTheSameShortAndLong) {
    // In the long case the padding makes the first "a" member longer than kTreeArgumentBytes.
    const std::string pad(kTreeArgumentBytes, 'p');
    for (const bool long_form : {false, true}) {
        SCOPED_TRACE(long_form ? "long" : "short");
        const std::string first = long_form ? R"([")" + pad + R"("])" : "[1]";
        // Key "a" appears twice with "b" between; the expected raw order b then a shows the
        // earlier "a" dropped and the later one kept where it appears.
        auto read =
            read_page_request(R"({"id":1,"cmd":"c","args":{"a":)" + first + R"(,"b":{"x":1},"a":[2]}})");
        ASSERT_TRUE(read.ok());
        // raw_args and args are checked only after split_arguments has succeeded.
        ASSERT_TRUE(split_arguments(*read).ok());
        ASSERT_EQ(read->raw_args.size(), 2u);
        EXPECT_EQ(read->raw_args[0].key, "b");
        EXPECT_EQ(read->raw_args[0].text, R"({"x":1})");
        EXPECT_EQ(read->raw_args[1].key, "a");
        EXPECT_EQ(read->raw_args[1].text, "[2]");
        EXPECT_EQ(read->args, Json::parse(R"({"b":{"x":1},"a":[2]})"));

        const std::string malformed = long_form ? R"([")" + pad + R"(",,1])" : "[1,,1]";
        auto bad = read_page_request(R"({"id":2,"cmd":"c","args":{"a":)" + malformed + "}}");
        // The malformed member may fail either in reading or in splitting; the test accepts
        // either.
        EXPECT_FALSE(bad.ok() && split_arguments(*bad).ok());
    }
    // A headless line may leave out its id and carry other members.
    auto line = read_page_request(R"({"cmd":"c","note":[1],"args":{}})", RequestForm::HeadlessLine);
    // The headless form accepts a missing id, leaving it null, and lists extra members by name;
    // the same text in the default form is refused.
    ASSERT_TRUE(line.ok());
    EXPECT_TRUE(line->id.is_null());
    EXPECT_EQ(line->other_members, std::vector<std::string>{"note"});
    EXPECT_FALSE(read_page_request(R"({"cmd":"c","note":[1],"args":{}})").ok());
}

// A message that cannot be read fails with its fault named, short or long
// (`$` marks where the long form pads the member at fault), and its id can
// still be read so that the refusal is answered. Arguments that are no
// object hold no key. Before, a lone surrogate or a number out of range
// failed as "not a request message", the id of a refused message was never
// read, and arguments that were no object failed the message.
TEST(PageRequests, UnreadableMessagesNameTheirFaultAndKeepTheirId) {
    // In the long form this pad becomes an extra "pad" member of the innermost object, in place of
    // the `$` marker.
    const std::string pad = R"(,"pad":")" + std::string(kTreeArgumentBytes, 'p') + "\"";
    struct Case {
        const char* what;
        std::string message;
        std::string fault;
    };
    const Case cases[] = {
        {"a lone surrogate", R"({"id":7,"cmd":"c","args":{"deck":{"name":"deck \ud800"$}}})",
         kJsonLoneSurrogate},
        {"a lone surrogate in a name", R"({"id":7,"cmd":"c","args":{"\udc00":{"v":0$}}})",
         kJsonLoneSurrogate},
        {"a number out of range", R"({"id":7,"cmd":"c","args":{"n":{"v":-1e400$}}})", kJsonNumberOutOfRange},
        {"nested 200 deep",
         R"({"id":7,"cmd":"c","args":{"a":)" + std::string(198, '[') + R"({"v":0$})" + std::string(198, ']') +
             "}}",
         kJsonTooDeep},
        {"malformed", R"({"id":7,"cmd":"c","args":{"a":{"v":[1,,2]$}}})", "not a request message"},
        {"no command", R"({"id":7,"args":{"a":{"v":0$}}})", "not a request message"},
    };
    for (const Case& c : cases) {
        for (const bool long_form : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (long_form ? ", long" : ""));
            std::string message = c.message;
            // Every case contains exactly one `$`, which the short form simply removes.
            message.replace(message.find('$'), 1, long_form ? pad : "");
            auto read = read_page_request(message);
            // A read failure is carried into the split result, so one comparison covers a fault
            // from either step; an empty string would mean success, and no case expects that.
            Result<void> split = read.ok() ? split_arguments(*read) : Result<void>(make_error(read.error()));
            EXPECT_EQ(split.ok() ? "" : split.error(), c.fault);
            // Each message carries id 7, which must still be readable even though the message is
            // refused.
            EXPECT_EQ(read_request_id(message), std::optional<Json>(7));
        }
    }
    // Arguments that are null, a number, a string or an array still read successfully, with no raw
    // members and args left not an object.
    for (const std::string args : {"null", "5", R"("s")", "[1,2]"}) {
        SCOPED_TRACE(args);
        auto read = read_page_request(R"({"id":1,"cmd":"c","args":)" + args + "}");
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_TRUE(read->raw_args.empty());
        EXPECT_FALSE(read->args.is_object());
    }
    struct IdCase {
        std::string message;
        std::optional<Json> id;
    };
    // The id survives some malformed text (a missing comma after it) but not a truncated message;
    // of two ids the last counts, so a last id holding a lone surrogate gives none; an
    // out-of-range number, a top-level array or an invalid UTF-8 byte also give none.
    const IdCase ids[] = {
        {R"({"cmd":"c","id":"a"})", Json("a")},
        {R"({"id":1,"cmd":"c","args":{"a":[1,,2]}})", Json(1)},
        {R"({"id":3,"cmd":"c" "args":{}})", Json(3)},
        {R"({"id":3,"cmd":)", std::nullopt},
        {R"({"id":1,"id":2})", Json(2)},
        {R"({"id":1,"id":"\ud800"})", std::nullopt},
        {R"({"id":1e400,"cmd":"c"})", std::nullopt},
        {R"({"cmd":"c"})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {"{\"id\":1,\"cmd\":\"\xff\"}", std::nullopt},
    };
    for (const IdCase& c : ids) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(read_request_id(c.message), c.id);
    }
}

TEST(PageRequests, ListenersDecideWhichWindowsHearAnEvent) {
    AppHandle app = make_test_app(test_builder(), test_context());
    // The value answered by listen is the id that unlisten is given below.
    Answer listen = call(app, "plugin:event|listen", Json{{"event", "hs-tracker-update"}});
    ASSERT_TRUE(listen.ok);
    // Listening is recorded per window and per event name, so an event the window never asked for
    // stays unheard.
    EXPECT_TRUE(window_listens(*app.core, "main", "hs-tracker-update"));
    EXPECT_FALSE(window_listens(*app.core, "main", "dashboard-refresh"));
    Answer unlisten =
        call(app, "plugin:event|unlisten", Json{{"event", "hs-tracker-update"}, {"id", listen.value}});
    ASSERT_TRUE(unlisten.ok);
    EXPECT_FALSE(window_listens(*app.core, "main", "hs-tracker-update"));

    // An emit from the page is recorded like one from the native side and is read back through
    // take_emitted_events.
    ASSERT_TRUE(call(app, "plugin:event|emit", Json{{"event", "from-page"}, {"payload", {1, 2}}}).ok);
    auto events = take_emitted_events(app);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "from-page");
    EXPECT_EQ(events[0].payload, Json({1, 2}));
}

// A type to register as managed state; the test tells two registrations apart by value.
struct Counter {
    int value = 0;
};

// Two values of the same type are registered; state returns the first pointer, and a type never
// registered gives nullptr.
TEST(ManagedState, EachTypeOnceAndTheFirstRegistrationWins) {
    Builder builder;
    auto first = std::make_shared<Counter>(Counter{1});
    builder.manage(first);
    builder.manage(std::make_shared<Counter>(Counter{2}));
    AppHandle app = make_test_app(std::move(builder), test_context());
    EXPECT_EQ(state<Counter>(app), first);
    EXPECT_EQ(state<std::string>(app), nullptr);
}

TEST(Events, BroadcastTargetedAndChannelMessagesAreRecorded) {
    AppHandle app = make_test_app(test_builder(), test_context());
    ASSERT_TRUE(emit(app, "dashboard-refresh", nullptr).ok());
    // The broadcast is recorded with an empty target and the targeted event with its window's
    // label; emitting to an unknown label fails with its name.
    ASSERT_TRUE(emit_to(app, "main", "tray-show-dashboard", nullptr).ok());
    EXPECT_EQ(emit_to(app, "nowhere", "x", nullptr).error(), "window not found: nowhere");
    // Only an object whose "__channel__" is a number decodes; the string "7" and an array do not.
    auto channel = decode_channel(app, "main", Json{{"__channel__", 7}});
    ASSERT_TRUE(channel);
    EXPECT_FALSE(decode_channel(app, "main", Json{{"__channel__", "7"}}));
    EXPECT_FALSE(decode_channel(app, "main", Json::array()));
    // A channel send is recorded as the event "channel:<id>", here "channel:7", carrying the
    // payload.
    ASSERT_TRUE(channel_send(*channel, Json{{"cardId", "CS2_029"}}).ok());

    auto events = take_emitted_events(app);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].event, "dashboard-refresh");
    EXPECT_EQ(events[1].target, "main");
    EXPECT_EQ(events[2].event, "channel:7");
    EXPECT_EQ(events[2].payload["cardId"], "CS2_029");
    // Taking the events drains the record, so a second take is empty.
    EXPECT_TRUE(take_emitted_events(app).empty());
}

TEST(MainThread, TasksWaitForTheLoopAndExitRequestsAreKept) {
    AppHandle app = make_test_app(test_builder(), test_context());
    // The test thread counts as the main thread once the test app is made.
    EXPECT_TRUE(on_main_thread());
    std::vector<int> order;
    // Posted tasks are only queued; none runs until run_pending_main_tasks, which runs both in
    // posting order, the main thread's first.
    ASSERT_TRUE(post_to_main(app, [&] { order.push_back(1); }).ok());
    std::thread([&] { ASSERT_TRUE(post_to_main(app, [&] { order.push_back(2); }).ok()); }).join();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(run_pending_main_tasks(app), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // With no request the optional is empty, so a request of 0 is told apart from none.
    EXPECT_FALSE(requested_exit_code(app));
    ASSERT_TRUE(request_exit(app, 0).ok());
    EXPECT_EQ(requested_exit_code(app), 0);

    // After exit_cleanup both exit requests and posted tasks are refused.
    exit_cleanup(app);
    EXPECT_FALSE(request_exit(app, 0).ok());
    EXPECT_FALSE(post_to_main(app, [] {}).ok());
}

TEST(Windows, ConfiguredWindowStartsHiddenAndRecordsChanges) {
    AppHandle app = make_test_app(test_builder(), test_context());
    auto main = get_window(app, "main");
    ASSERT_TRUE(main);
    // The allowed preview label has no configured window, so it has no window record yet.
    EXPECT_FALSE(get_window(app, "desktop-card-preview"));
    EXPECT_FALSE(*is_visible(*main));
    EXPECT_EQ(inner_size(*main)->width, 960);

    // Show, size and position changes are recorded and read back through the same handle.
    ASSERT_TRUE(show(*main).ok());
    ASSERT_TRUE(set_size(*main, {250, 600}).ok());
    ASSERT_TRUE(set_position(*main, {10, 20}).ok());
    EXPECT_TRUE(*is_visible(*main));
    EXPECT_EQ(inner_size(*main)->height, 600);
    EXPECT_EQ(outer_position(*main)->y, 20);

    WindowConfig preview;
    preview.label = "desktop-card-preview";
    preview.visible = false;
    ASSERT_TRUE(create_window(app, preview).ok());
    // Creating a window with a label already in use fails; the expected label list is in label
    // order.
    EXPECT_FALSE(create_window(app, preview).ok());
    EXPECT_EQ(window_labels(app), (std::vector<std::string>{"desktop-card-preview", "main"}));

    // After closing, the handle remains but every call on it fails with "window not found".
    ASSERT_TRUE(close(*main).ok());
    EXPECT_FALSE(get_window(app, "main"));
    EXPECT_EQ(show(*main).error(), "window not found: main");
}

TEST(Tray, BuiltSpecIsKeptAndMenusPopUp) {
    AppHandle app = make_test_app(test_builder(), test_context());
    TraySpec spec;
    spec.tooltip = "Tarnwick";
    spec.menu = {{"quit", "Quit"}};
    EXPECT_TRUE(build_tray(app, spec).ok());
    EXPECT_TRUE(popup_menu(*get_window(app, "main"), spec.menu).ok());
    // A handle to a label with no window cannot pop up a menu.
    EXPECT_FALSE(popup_menu(WindowHandle{app, "nowhere"}, spec.menu).ok());
}

}  // namespace
}  // namespace tarnwick::shell

namespace tarnwick::shell {
namespace {

TEST(Run, ASetupErrorIsFatalWithItsText) {
    // The headless backend's output is sent to /dev/null for this test.
    testing::ScopedEnv out("TARNWICK_HEADLESS_OUT", "/dev/null");
    std::vector<std::string> order;
    Builder builder = test_builder();
    // The plugin records whether the "main" window already exists when it runs; the expected order
    // shows plugins run after windows are made and before setup.
    builder.plugins.push_back(Plugin{"first", [&](const AppHandle& app) {
                                         order.push_back(get_window(app, "main") ? "plugin after windows"
                                                                                 : "plugin");
                                     }});
    builder.setup = [&](const AppHandle&) -> Result<void> {
        order.push_back("setup");
        return make_error("cannot allow the card cache");
    };
    auto result = run(std::move(builder), test_context(), Backend::Headless);
    ASSERT_FALSE(result.ok());
    // The setup error's text is kept behind the prefix "Failed to setup app: ".
    EXPECT_EQ(result.error(), "Failed to setup app: cannot allow the card cache");
    EXPECT_EQ(order, (std::vector<std::string>{"plugin after windows", "setup"}));
}

}  // namespace
}  // namespace tarnwick::shell
