// The embedded asset table, the asset protocol's scope and the link opener.
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/asset_scope.hpp"
#include "support/test_support.hpp"

namespace tarnwick::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

std::string brotli(const std::string& plain) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

TEST(EmbeddedAssets, ExactLookUpAndDecompression) {
    const std::string page = "<!doctype html><title>页面</title>";
    const std::string script = std::string(100000, 'x');
    const std::string packed_page = brotli(page);
    const std::string packed_script = brotli(script);
    const EmbeddedAsset table[] = {
        {"/assets/index-abc.js", packed_script},
        {"/index.html", packed_page},
    };
    const EmbeddedAsset* found = find_asset(table, "/index.html");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*decompress_asset(*found), page);
    EXPECT_EQ(*decompress_asset(*find_asset(table, "/assets/index-abc.js")), script);
    for (const char* missing : {"/index.htm", "/index.html/", "index.html", "/", "", "/zzz"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(find_asset(table, missing), nullptr);
    }
    const EmbeddedAsset broken{"/broken.js", "not brotli at all"};
    EXPECT_EQ(decompress_asset(broken).error(), "embedded asset /broken.js is not valid Brotli data");
}

TEST(EmbeddedAssets, ContentTypeByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/App-x.js", "text/javascript"},
        {"/assets/App-x.CSS", "text/css"},
        {"/icon.png", "image/png"},
        {"/a.svg", "image/svg+xml"},
        {"/a.woff2", "font/woff2"},
        {"/noext", "application/octet-stream"},
        {"/dir.d/noext", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_for(c.path), c.type);
    }
}

TEST(AssetScope, ServesOnlyRegularFilesDirectlyInsideAnAllowedFolder) {
    TempDir root;
    fs::path cache = root.path() / "card_cache";
    fs::create_directories(cache / "sub");
    write_text(cache / "CS2_029.png", "png");
    write_text(cache / "sub" / "deep.png", "png");
    write_text(root.path() / "secret.txt", "secret");
    fs::create_symlink(root.path() / "secret.txt", cache / "escape.png");
    fs::create_symlink(cache / "CS2_029.png", cache / "alias.png");

    AssetScope scope;
    ASSERT_TRUE(scope_allow(scope, cache, false).ok());
    struct Case {
        fs::path path;
        bool served;
    };
    const Case cases[] = {
        {cache / "CS2_029.png", true},
        {cache / "alias.png", true},  // a link that stays inside
        {cache / "sub" / "deep.png", false},
        {cache / "sub", false},
        {cache, false},
        {root.path() / "secret.txt", false},
        {cache / "escape.png", false},
        {cache / ".." / "secret.txt", false},
        {cache / "sub" / ".." / "CS2_029.png", false},
        {cache / "missing.png", false},
        {"relative/CS2_029.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(scope_resolve(scope, c.path.string()).ok(), c.served);
    }

    AssetScope recursive;
    ASSERT_TRUE(scope_allow(recursive, cache, true).ok());
    EXPECT_TRUE(scope_resolve(recursive, (cache / "sub" / "deep.png").string()).ok());
    EXPECT_FALSE(scope_resolve(recursive, (cache / "escape.png").string()).ok());

    EXPECT_FALSE(scope_allow(scope, "", false).ok());
    EXPECT_FALSE(scope_allow(scope, std::string("/tmp/\xff\xfe"), false).ok());
}

TEST(AssetScope, PercentEncodingRoundTrips) {
    for (std::string text : {"/home/p/Library/Application Support/x.png", "/tmp/卡牌 #1?.png", "a%b"}) {
        SCOPED_TRACE(text);
        std::string encoded = percent_encode(text);
        EXPECT_EQ(encoded.find_first_of(" /#?"), std::string::npos);
        EXPECT_EQ(*percent_decode(encoded), text);
    }
    EXPECT_EQ(percent_encode("/a b"), "%2Fa%20b");
    EXPECT_FALSE(percent_decode("%2").ok());
    EXPECT_FALSE(percent_decode("%zz").ok());
    EXPECT_EQ(convert_file_src("/tmp/a b.png"), "asset://localhost/%2Ftmp%2Fa%20b.png");
}

TEST(Opener, OpensWebMailAndPhoneAddressesAndRefusesTheRest) {
    TempDir dir;
    fs::path log = dir.path() / "opened.txt";
    fs::path recorder = dir.path() / "recorder.sh";
    write_text(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    testing::ScopedEnv opener("TARNWICK_OPENER", recorder.string());

    const char* refused[] = {
        "file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi", "", "https:", "http:/one-slash",
        "ftp://host/x",       "https://host/a b",    "https://host/\n"};
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        EXPECT_EQ(open_url(url).error(), std::string("Not allowed to open url ") + url);
    }
    const char* opened[] = {"https://example.com/agreement", "HTTP://example.com", "mailto:help@example.com",
                            "tel:+123456"};
    for (const char* url : opened) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(open_url(url).ok());
    }
    std::string expected =
        "https://example.com/agreement\nHTTP://example.com\nmailto:help@example.com\ntel:+123456\n";
    for (int i = 0; i < 200 && (!fs::exists(log) || testing::read_text(log).size() < expected.size()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The handlers run in parallel; compare as a set of lines.
    std::string got = testing::read_text(log);
    for (const char* url : opened) EXPECT_NE(got.find(std::string(url) + "\n"), std::string::npos) << url;
}

}  // namespace
}  // namespace tarnwick::shell
