/*
 * Reads the release manifest JSON into ReleaseManifest and picks the image to download for a
 * platform. read_release_manifest hands each top-level key to a lambda by its position in a field
 * table, and passes "platforms" to read_platforms, which reads every entry with read_platform
 * through the same table-and-index pattern. choose_image then uses the result, the key from
 * platform_key (built from the kernel's machine name), a latest version and a storage base. It
 * tries, in order, the platform entry, an update_url ending in the image extension, and a URL it
 * builds itself.
 */
#include "updater/manifest.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>

#include "json/reader.hpp"

namespace tarnwick::updater {
namespace {

namespace od = simdjson::ondemand;
using json::read_json_optional_string;
using json::read_json_string;

constexpr std::string_view kPlatformPrefix = "linux-";

Result<PlatformInfo> read_platform(od::value value, std::string_view json) {
    // The lambda below gets a field's position in this table (0 for signature, 1 for url); the
    // flag is set only for url, the one field a platform entry must have.
    static constexpr json::FieldSpec fields[] = {{"signature", false}, {"url", true}};
    return json::read_record<PlatformInfo>(
        value, json, "PlatformInfo", fields,
        [](unsigned index, od::value v, std::string_view j, PlatformInfo& info) -> Result<void> {
            // The case numbers must follow the order of the fields table; reordering one without
            // the other writes values into the wrong members.
            switch (index) {
                case 0:
                    info.signature = TRY(read_json_optional_string(v, j));
                    break;
                case 1:
                    info.url = TRY(read_json_string(v, j));
                    break;
            }
            return success();
        },
        json::ArrayForm::Accepted);
}

// A platform key given twice keeps its later entry; every entry must read.
Result<std::optional<std::map<std::string, PlatformInfo>>> read_platforms(od::value value,
                                                                          std::string_view json) {
    // A null "platforms" reads as absent, whereas an empty object reads as a present but empty
    // map; both make choose_image skip to its next rule.
    if (TRY(json::read_json_null(value, json))) return std::optional<std::map<std::string, PlatformInfo>>{};
    od::json_type type;
    // The type is checked before get_object, so a string or array here fails with a type error
    // that names "a map" and not with a syntax error.
    if (auto err = value.type().get(type)) return json::json_syntax_error(err, value, json);
    if (type != od::json_type::object) return json::json_invalid_type(value, "a map", json);
    od::object object;
    if (auto err = value.get_object().get(object)) return json::json_syntax_error(err, value, json);
    std::map<std::string, PlatformInfo> out;
    for (auto item : object) {
        od::field field;
        if (auto err = std::move(item).get(field)) return json::json_syntax_error(err, value, json);
        std::string_view key;
        if (auto err = field.unescaped_key().get(key)) return json::json_syntax_error(err, value, json);
        std::string name(key);
        // A key given twice keeps its later entry, so
        // {"linux-x86_64":{"url":"a"},"linux-x86_64":{"url":"b"}} keeps "b"; TRY makes one
        // unreadable entry fail the whole manifest.
        out.insert_or_assign(std::move(name), TRY(read_platform(field.value(), json)));
    }
    return std::optional(std::move(out));
}

// Each byte goes through unsigned char because std::tolower needs a value that unsigned char can
// hold, and a negative char would break that.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return out;
}

std::string machine_name() {
    utsname names{};
    // When uname fails the key becomes "linux-unknown", which a manifest is unlikely to list, and
    // the built URL ends in "_unknown.tar.gz".
    if (::uname(&names) != 0) return "unknown";
    return names.machine;
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view text) {
    return json::read_json_document<ReleaseManifest>(
        text, "struct ReleaseManifest", [](od::value root, std::string_view json) -> Result<ReleaseManifest> {
            // The order here fixes the index the lambda switches on: version 0, notes 1, pub_date
            // 2, platforms 3, update_url 4.
            static constexpr json::FieldSpec fields[] = {
                {"version"}, {"notes"}, {"pub_date"}, {"platforms"}, {"update_url"},
            };
            return json::read_record<ReleaseManifest>(
                root, json, "ReleaseManifest", fields,
                [](unsigned index, od::value v, std::string_view j,
                   ReleaseManifest& manifest) -> Result<void> {
                    switch (index) {
                        case 0:
                            manifest.version = TRY(read_json_optional_string(v, j));
                            break;
                        case 1:
                            manifest.notes = TRY(read_json_optional_string(v, j));
                            break;
                        case 2:
                            manifest.pub_date = TRY(read_json_optional_string(v, j));
                            break;
                        case 3:
                            manifest.platforms = TRY(read_platforms(v, j));
                            break;
                        case 4:
                            manifest.update_url = TRY(read_json_optional_string(v, j));
                            break;
                    }
                    return success();
                },
                json::ArrayForm::Accepted);
        });
}

std::string platform_key() { return std::string(kPlatformPrefix) + machine_name(); }

ChosenImage choose_image(const ReleaseManifest& manifest, std::string_view latest_version,
                         std::string_view object_storage_base, std::string_view platform) {
    // A found entry returns its url and signature as they are, even when the url is empty; only a
    // missing map or key falls through.
    if (manifest.platforms) {
        auto found = manifest.platforms->find(std::string(platform));
        if (found != manifest.platforms->end())
            return ChosenImage{found->second.url, found->second.signature};
    }
    // The extension is compared in lower case but the URL is returned unchanged, so an update_url
    // ending in ".TAR.GZ" is used as written.
    if (manifest.update_url && lower_ascii(*manifest.update_url).ends_with(kImageExtension))
        return ChosenImage{*manifest.update_url, std::nullopt};
    // The first six characters are cut off without checking that they are "linux-"; std::min keeps
    // substr in range, so a shorter platform leaves the machine empty. For example,
    // "linux-aarch64" with base B and latest 1.2.0 gives
    // "B/tarnwick/linux/Tarnwick_1.2.0_aarch64.tar.gz".
    std::string machine(platform.substr(std::min(platform.size(), kPlatformPrefix.size())));
    return ChosenImage{std::string(object_storage_base) + "/tarnwick/linux/Tarnwick_" +
                           std::string(latest_version) + "_" + machine + std::string(kImageExtension),
                       std::nullopt};
}

}  // namespace tarnwick::updater
