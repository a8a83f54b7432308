/*
 * Checks the updater's macOS bundle helpers: finding the .app folder that holds an executable,
 * reading a string from an Info.plist's top dictionary, and reading a key from a bundle on disk
 * with trimming and errors that name the file.
 */
#include "updater/bundle.hpp"

#include <gtest/gtest.h>

#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

// Only a path ending in .app/Contents/MacOS/<name> yields the .app folder; a name without .app, a
// misspelled Contents or a folder other than MacOS gives no value.
TEST(BundleOfExecutable, NeedsMacOSInsideContentsInsideAnApp) {
    EXPECT_EQ(bundle_of_executable("/opt/Tarnwick.app/Contents/MacOS/tarnwick"), "/opt/Tarnwick.app");
    EXPECT_EQ(bundle_of_executable("/opt/Other.app/Contents/MacOS/x"), "/opt/Other.app");
    EXPECT_FALSE(bundle_of_executable("/work/build/src/lib/tarnwick").has_value());
    EXPECT_FALSE(bundle_of_executable("/opt/Tarnwick/Contents/MacOS/tarnwick").has_value());
    EXPECT_FALSE(bundle_of_executable("/opt/Tarnwick.app/Content/MacOS/tarnwick").has_value());
    EXPECT_FALSE(bundle_of_executable("/opt/Tarnwick.app/Contents/Resources/tarnwick").has_value());
}

// The nested dict holds the same key, yet only the top-level value counts. Entities and numeric
// character references come back decoded, an empty string element gives an empty value, and
// non-string values and absent keys give distinct error texts.
TEST(ReadPlistString, FindsTheKeysValueInTheTopDict) {
    const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- made by hand -->
<plist version="1.0">
<dict>
    <key>CFBundleDocumentTypes</key>
    <array><dict><key>CFBundleIdentifier</key><string>nested.one</string></dict><true/></array>
    <key>LSUIElement</key><false/>
    <key>Empty</key><string/>
    <key>CFBundleIdentifier</key>
    <string>com.tarnwick.app</string>
    <key>Name</key><string>A &amp; B &lt;&#x4E2D;&#25991;&gt;</string>
    <key>Count</key><integer>3</integer>
</dict>
</plist>
)";
    struct Case {
        const char* key;
        const char* value;
    };
    const Case found[] = {
        {"CFBundleIdentifier", "com.tarnwick.app"}, {"Name", "A & B <中文>"}, {"Empty", ""}};
    for (const Case& c : found) {
        SCOPED_TRACE(c.key);
        auto value = read_plist_string(plist, c.key);
        ASSERT_TRUE(value.ok()) << value.error();
        EXPECT_EQ(*value, c.value);
    }
    EXPECT_EQ(read_plist_string(plist, "Missing").error(), "no key Missing");
    EXPECT_EQ(read_plist_string(plist, "Count").error(), "the value of Count is not a string");
}

// Every document must fail: empty, no plist root, an unclosed string, an unknown entity even under
// a key other than the one asked for, a zero character reference, and text cut off mid-key.
TEST(ReadPlistString, MalformedDocumentsFail) {
    const char* broken[] = {
        "",
        "<dict><key>A</key><string>x</string></dict>",
        "<plist><dict><key>A</key><string>x</dict></plist>",
        "<plist><dict><key>B</key><string>x&bogus;</string><key>A</key><string>y</string></dict></plist>",
        "<plist><dict><key>A</key><string>&#0;</string></dict></plist>",
        "<plist><dict><key>A",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        auto value = read_plist_string(text, "A");
        EXPECT_FALSE(value.ok());
    }
}

// White space and newlines around the value are trimmed. Errors carry a fixed prefix and the
// Info.plist path before the plist reader's text, and a missing bundle still gets the prefix.
TEST(ReadBundlePlistKey, TrimsTheValueAndNamesTheFileOnFailure) {
    testing::TempDir temp;
    const auto bundle = temp.path() / "Tarnwick.app";
    std::filesystem::create_directories(bundle / "Contents");
    testing::write_text(
        bundle / "Contents" / "Info.plist",
        "<plist><dict><key>CFBundleExecutable</key><string>\n  tarnwick \n</string></dict></plist>");
    EXPECT_EQ(read_bundle_plist_key(bundle, "CFBundleExecutable").value(), "tarnwick");
    EXPECT_EQ(read_bundle_plist_key(bundle, "CFBundleIdentifier").error(),
              "无法读取更新应用信息: " + (bundle / "Contents" / "Info.plist").string() +
                  ": no key CFBundleIdentifier");
    EXPECT_TRUE(read_bundle_plist_key(temp.path() / "None.app", "CFBundleExecutable")
                    .error()
                    .starts_with("无法读取更新应用信息: "));
}

}  // namespace
}  // namespace tarnwick::updater
