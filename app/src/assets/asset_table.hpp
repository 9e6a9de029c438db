#pragma once
// The page asset table: the built pages of both windows, compiled into the program
// brotli-compressed and keyed by their absolute path inside the page origin ("/index.html").
//
// embedded_assets() is generated at build time from the page build (tools/embed_assets.cpp).
// AssetTable is immutable and safe from any thread; serve() decompresses on every call and
// caches nothing in plain form.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvik_app {

struct EmbeddedAsset {
  std::string_view path;       // "/index.html", "/assets/main-<hash>.js"
  const unsigned char* data;   // brotli-compressed bytes
  size_t size;
};

// The table of the program's own pages (generated).
std::span<const EmbeddedAsset> embedded_assets();

// One served file.
struct ServedAsset {
  std::string body;          // compressed when `brotli` is true, else the plain bytes
  bool brotli = false;       // body is the stored brotli stream (Content-Encoding: br)
  std::string content_type;  // from the file name's extension
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The stored (compressed) bytes of `path`, or nothing when the table has no such file.
  std::optional<std::string_view> compressed(std::string_view path) const;

  // The file for a request path: "" and "/" mean "/index.html"; a path without a leading
  // "/" is taken as one; a query or fragment is ignored. With accepts_brotli the stored
  // bytes go out as they are, else they are decompressed. Nothing for an unknown path or a
  // stream that does not decompress.
  std::optional<ServedAsset> serve(std::string_view path, bool accepts_brotli) const;

  std::span<const EmbeddedAsset> entries() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The Content-Type for a file name by its extension ("application/octet-stream" when unknown).
std::string content_type_for(std::string_view path);

// Decompresses one brotli stream; nothing when it is not a valid, complete stream.
std::optional<std::string> brotli_decompress(std::string_view packed);

}  // namespace zorvik_app
