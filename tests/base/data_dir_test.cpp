/*
 * Checks where data_dir places the program's data folder and that it creates it there, and checks
 * is_valid_utf8 on a few accepted and refused byte strings.
 */
#include "base/data_dir.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "support/test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(DataDir, BuiltFromHomeAndCreatedWithParents) {
    TempDir home;
    // A trailing slash on HOME must not change the result once both sides are lexically
    // normalized.
    for (std::string suffix : {"", "/"}) {
        SCOPED_TRACE("HOME suffix '" + suffix + "'");
        ScopedEnv env("HOME", home.path().string() + suffix);
        fs::path dir = data_dir();
        EXPECT_EQ(dir.lexically_normal(),
                  (home.path() / "Library" / "Application Support" / "com.tarnwick.app").lexically_normal());
        EXPECT_TRUE(fs::is_directory(dir));
        // A second call, with the folder already present, returns the same path rather than
        // failing.
        EXPECT_EQ(data_dir(), dir);
    }
}

TEST(DataDir, FallsBackToRelativeFolder) {
    TempDir cwd;
    fs::path old = fs::current_path();
    // The fallback path is relative, so the test works in a fresh current folder to see where that
    // folder is created.
    fs::current_path(cwd.path());
    {
        ScopedEnv env("HOME", std::nullopt);
        EXPECT_EQ(data_dir(), fs::path(".tarnwick_data"));
        EXPECT_TRUE(fs::is_directory(cwd.path() / ".tarnwick_data"));
    }
    {
        ScopedEnv env("HOME", std::string("\xff\xfe"));
        EXPECT_EQ(data_dir(), fs::path(".tarnwick_data"));
    }
    {
        // An empty HOME is not taken as missing: the joined path simply comes out relative.
        ScopedEnv env("HOME", std::string(""));
        EXPECT_EQ(data_dir(), fs::path("Library/Application Support/com.tarnwick.app"));
    }
    // The old working folder is restored before cwd goes out of scope and is removed, so later
    // tests keep it.
    fs::current_path(old);
}

TEST(Utf8, AcceptsAndRefuses) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},         {"\xe7\x82\x89\xe7\x9f\xb3", true},  // 炉石
        {"\xe7\x82", false},     {"\xc0\xaf", false},                 // cut, overlong
        {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},         // surrogate, past U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_utf8(c.text.data(), c.text.size()), c.valid);
    }
}

}  // namespace
}  // namespace tarnwick
