/*
 * Checks the update check against a local server that serves a release manifest. It covers which
 * version and download image the check picks for this machine, what it remembers as the last
 * checked image, and which error texts it answers. The fixture forgets the last check before each
 * test and builds settings for version 0.2.72 on linux-x86_64, with the server as storage base and
 * the manifest override off. check_with serves the given manifest at the fixed path and runs one
 * check.
 */
#include "updater/check.hpp"

#include <gtest/gtest.h>

#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::UpdateServer;

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override { forget_last_check(); }

    CheckSettings settings() const { return CheckSettings{"0.2.72", server.base(), "linux-x86_64", false}; }

    Result<UpdateCheckResult> check_with(const std::string& manifest) {
        server.serve("/tarnwick/latest.json", {200, manifest});
        return check_app_update(settings(), std::nullopt);
    }

    UpdateServer server;
};

TEST_F(UpdateCheck, AnswersTheManifestsVersionAndThisMachinesImage) {
    auto result = check_with(R"({"version":"v0.3.0","notes":"Fixes","pub_date":"2025-01-02","platforms":{
        "linux-aarch64":{"url":"https://example.com/arm.tar.gz","signature":"AAAA"},
        "linux-x86_64":{"signature":"c2ln","url":"https://example.com/x64.tar.gz"}},"extra":[1,{"a":null}]})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(to_json(*result).dump(),
              R"({"has_update":true,"current_version":"0.2.72","latest_version":"v0.3.0",)"
              R"("download_url":"https://example.com/x64.tar.gz","notes":"Fixes","pub_date":"2025-01-02"})");
    // The request's user agent is the app name followed by the current version.
    EXPECT_EQ(server.user_agents(), std::vector<std::string>{"Tarnwick/0.2.72"});
    // A successful check remembers the url and signature of this machine's platform entry, not
    // those of the other platform.
    auto image = last_checked_image();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->url, "https://example.com/x64.tar.gz");
    EXPECT_EQ(image->signature, "c2ln");
}

TEST_F(UpdateCheck, ChoosesTheImageByTheFirstRuleThatApplies) {
    struct Case {
        const char* manifest;
        bool has_update;
        std::string latest;
        std::string url;
    };
    // When no rule gives a url, the address is built from the storage base, the platform folder
    // and the latest version, with 0.2.72 used when the manifest names no version.
    const std::string fallback = server.base() + "/tarnwick/linux/Tarnwick_";
    // A platforms entry for this machine wins, even with an empty url. Otherwise update_url is
    // used only if it ends in .tar.gz in any case, and otherwise the fallback applies. 0.2.9 gives
    // no update because version parts compare as numbers, 9 < 72. The last case is an array
    // manifest read by position.
    const Case cases[] = {
        {R"({"version":"0.2.9","update_url":"https://e.com/a.tar.gz"})", false, "0.2.9",
         "https://e.com/a.tar.gz"},
        {R"({"version":"0.2.72"})", false, "0.2.72", fallback + "0.2.72_x86_64.tar.gz"},
        {R"({})", false, "0.2.72", fallback + "0.2.72_x86_64.tar.gz"},
        {R"({"version":null,"notes":null,"platforms":null,"update_url":null})", false, "0.2.72",
         fallback + "0.2.72_x86_64.tar.gz"},
        {R"({"version":"1.0.0","update_url":"https://e.com/A.TAR.GZ"})", true, "1.0.0",
         "https://e.com/A.TAR.GZ"},
        {R"({"version":"1.0.0","update_url":"https://e.com/a.dmg"})", true, "1.0.0",
         fallback + "1.0.0_x86_64.tar.gz"},
        {R"({"version":"1.0.0","platforms":{"linux-aarch64":{"url":"https://e.com/arm"}},
            "update_url":"https://e.com/u.tar.gz"})",
         true, "1.0.0", "https://e.com/u.tar.gz"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":""}},"update_url":"https://e.com/u.tar.gz"})",
         true, "1.0.0", ""},
        {R"(["1.2.3","n","d",{"linux-x86_64":["sig","https://e.com/arr.tar.gz"]}])", true, "1.2.3",
         "https://e.com/arr.tar.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto result = check_with(c.manifest);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->has_update, c.has_update);
        EXPECT_EQ(result->latest_version, c.latest);
        EXPECT_EQ(result->download_url, c.url);
    }
}

// A platforms entry without url, a repeated key, non-JSON text, an HTTP error status, a closed
// port and plain http to example.com each fail with their own text, and a failed check leaves no
// remembered image.
TEST_F(UpdateCheck, FailuresAnswerTheirTexts) {
    auto missing_url =
        check_with(R"({"platforms":{"linux-aarch64":{"url":"https://e.com/a"},"linux-x86_64":{}}})");
    ASSERT_FALSE(missing_url.ok());
    EXPECT_TRUE(missing_url.error().starts_with("Failed to parse release manifest JSON: missing field `url`"))
        << missing_url.error();

    auto twice = check_with(R"({"version":"1.0.0","version":"2.0.0"})");
    ASSERT_FALSE(twice.ok());
    EXPECT_TRUE(twice.error().starts_with("Failed to parse release manifest JSON: duplicate field `version`"))
        << twice.error();

    auto not_json = check_with("<html>");
    ASSERT_FALSE(not_json.ok());
    EXPECT_TRUE(not_json.error().starts_with("Failed to parse release manifest JSON: ")) << not_json.error();

    server.serve("/tarnwick/latest.json", {404, "gone"});
    auto gone = check_app_update(settings(), std::nullopt);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "Remote server returned HTTP status 404 Not Found");

    CheckSettings closed = settings();
    closed.object_storage_base = "http://127.0.0.1:9";
    auto refused = check_app_update(closed, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Failed to fetch release manifest: ")) << refused.error();

    closed.object_storage_base = "http://example.com";
    auto plain_http = check_app_update(closed, std::nullopt);
    ASSERT_FALSE(plain_http.ok());
    EXPECT_NE(plain_http.error().find("refused address"), std::string::npos) << plain_http.error();
    EXPECT_FALSE(last_checked_image().has_value());
}

// The override address is used only with allow_manifest_url set; otherwise it is ignored, and an
// override of only white space falls back to the fixed manifest path.
TEST_F(UpdateCheck, ThePagesManifestAddressNeedsTheDevelopmentSetting) {
    server.serve("/tarnwick/latest.json", {200, R"({"version":"1.0.0"})"});
    server.serve("/elsewhere.json", {200, R"({"version":"9.0.0"})"});

    auto ignored = check_app_update(settings(), server.url("/elsewhere.json"));
    ASSERT_TRUE(ignored.ok()) << ignored.error();
    EXPECT_EQ(ignored->latest_version, "1.0.0");

    CheckSettings allowed = settings();
    allowed.allow_manifest_url = true;
    auto used = check_app_update(allowed, server.url("/elsewhere.json"));
    ASSERT_TRUE(used.ok()) << used.error();
    EXPECT_EQ(used->latest_version, "9.0.0");

    auto blank = check_app_update(allowed, std::string(" \t "));
    ASSERT_TRUE(blank.ok()) << blank.error();
    EXPECT_EQ(blank->latest_version, "1.0.0");
}

}  // namespace
}  // namespace tarnwick::updater
