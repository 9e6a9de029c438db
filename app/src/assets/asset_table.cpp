/*
 * Looks up embedded brotli-compressed page files by request path. It either passes the stored
 * stream through or inflates it, and picks a Content-Type from the extension. serve normalises the
 * path, finds the entry through compressed, and calls brotli_decompress only when the client
 * cannot take br.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace zorvik_app {

std::optional<std::string_view> AssetTable::compressed(std::string_view path) const {
  // Linear scan; the first entry with an equal path wins.
  for (const auto& a : assets_) {
    if (a.path == path) return std::string_view(reinterpret_cast<const char*>(a.data), a.size);
  }
  return std::nullopt;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view path, bool accepts_brotli) const {
  // Cutting at the first '?' or '#' makes "/app.js?v=2" look up "/app.js".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string key = path.empty() || path == "/" ? "/index.html" : std::string(path);
  // "index.html" becomes "/index.html", matching the stored keys.
  if (key.front() != '/') key.insert(key.begin(), '/');
  auto packed = compressed(key);
  if (!packed) return std::nullopt;
  ServedAsset out;
  out.content_type = content_type_for(key);
  if (accepts_brotli) {
    out.body.assign(*packed);
    out.brotli = true;
    return out;
  }
  // Decompression happens again on each such request; nothing is cached.
  auto plain = brotli_decompress(*packed);
  if (!plain) return std::nullopt;
  out.body = std::move(*plain);
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::string_view packed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::array<uint8_t, 16384> buf;
  size_t avail_in = packed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop repeats while the decoder filled the 16 KiB buffer and wants more room; each pass
  // appends only the bytes written, buf.size() - avail_out.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // The decoder is destroyed before this check, so it is freed on every path. A truncated stream
  // ends with NEEDS_MORE_INPUT, and bytes after the stream's end leave avail_in non-zero; both
  // give nothing.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace zorvik_app
