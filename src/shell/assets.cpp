/*
 * Serves the embedded front end: a binary search finds an asset by exact path, its Brotli body is
 * decompressed whole into a string on each call, and a path's last extension picks its content
 * type.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tarnwick::shell {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
    auto it =
        std::lower_bound(assets.begin(), assets.end(), path,
                         [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
    // lower_bound lands on the first path not less than the key, so an exact compare is still
    // needed: looking up "app.js" when only "app.json" is present lands on "app.json" and returns
    // nullptr.
    if (it == assets.end() || it->path != path) return nullptr;
    return &*it;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return make_error("cannot create a Brotli decoder");
    std::string out;
    size_t available_in = asset.brotli_body.size();
    const auto* next_in = reinterpret_cast<const uint8_t*>(asset.brotli_body.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    uint8_t buffer[64 * 1024];
    // The loop runs while the decoder fills the 64 KiB buffer, appending the used part (buffer
    // size minus available_out) on each pass; truncated or corrupt input ends it with another
    // result and the error below.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out,
                                               nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return make_error("embedded asset " + std::string(asset.path) + " is not valid Brotli data");
    return out;
}

std::string_view content_type_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},  {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},    {".json", "application/json"}, {".png", "image/png"},
        {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".webp", "image/webp"}, {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
        {".woff", "font/woff"},  {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
        {".txt", "text/plain"},  {".wasm", "application/wasm"},
    };
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    // Only a dot after the last slash counts: "dir.v2/readme" falls back to octet-stream, while
    // "Logo.PNG" lowercases to ".png" and gives image/png.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext;
        for (char c : path.substr(dot)) ext.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        for (const auto& [suffix, type] : types) {
            if (suffix == ext) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace tarnwick::shell
