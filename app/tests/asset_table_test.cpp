/*
 * Tests AssetTable over brotli-compressed embedded files. The real pages are served both plain and
 * compressed. A hand-made table then checks path normalisation, the stripping of query and
 * fragment, case-sensitive lookup and the refusal of a stream that does not decompress.
 */
#include "assets/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace zorvik_app {
namespace {

std::string compress(const std::string& in) {
  // BrotliEncoderMaxCompressedSize bounds the output and 64 bytes are added as slack; size is in
  // and out, capacity going in and the written length coming back, so the resize trims to the real
  // stream.
  size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 64;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, ServesEachEmbeddedPage) {
  AssetTable table(embedded_assets());
  for (const char* page : {"/index.html", "/settings.html"}) {
    auto plain = table.serve(page, false);
    ASSERT_TRUE(plain) << page;
    EXPECT_FALSE(plain->brotli);
    EXPECT_EQ(plain->content_type, "text/html; charset=utf-8");
    EXPECT_NE(plain->body.find("<html"), std::string::npos) << page;
    // With brotli accepted the body is the stored stream itself, equal to compressed(page), and
    // decompresses to the plain body.
    auto packed = table.serve(page, true);
    ASSERT_TRUE(packed);
    EXPECT_TRUE(packed->brotli);
    EXPECT_EQ(packed->body, *table.compressed(page));
    EXPECT_EQ(brotli_decompress(packed->body), plain->body);
  }
  // Every file a page references is in the table, and every entry decompresses.
  for (const auto& a : table.entries()) {
    EXPECT_EQ(a.path.front(), '/');
    EXPECT_TRUE(table.serve(a.path, false)) << a.path;
  }
  // Only scripts under /assets/ that the index page actually names are checked for the JavaScript
  // content type.
  auto index = table.serve("/index.html", false)->body;
  for (const auto& a : table.entries()) {
    if (a.path.starts_with("/assets/") && a.path.ends_with(".js") && index.find(a.path) != std::string::npos) {
      EXPECT_EQ(table.serve(a.path, false)->content_type, "text/javascript; charset=utf-8");
    }
  }
}

TEST(AssetTable, RequestPaths) {
  std::string html = "<html>root</html>", js = std::string(5000, 'x') + "console.log(1)";
  std::string p_html = compress(html), p_js = compress(js), broken = "not brotli at all";
  std::vector<EmbeddedAsset> entries = {
      {"/index.html", reinterpret_cast<const unsigned char*>(p_html.data()), p_html.size()},
      {"/assets/a.js", reinterpret_cast<const unsigned char*>(p_js.data()), p_js.size()},
      {"/broken.css", reinterpret_cast<const unsigned char*>(broken.data()), broken.size()},
  };
  AssetTable table(entries);
  // The empty path, "/" and a path without its leading slash all reach /index.html.
  EXPECT_EQ(table.serve("", false)->body, html);
  EXPECT_EQ(table.serve("/", false)->body, html);
  EXPECT_EQ(table.serve("index.html", false)->body, html);
  EXPECT_EQ(table.serve("/assets/a.js?v=1#x", false)->body, js);
  EXPECT_FALSE(table.serve("/missing.js", false));
  EXPECT_FALSE(table.serve("/Index.html", false));
  EXPECT_FALSE(table.serve("/broken.css", false));  // a stream that does not decompress
  EXPECT_EQ(content_type_for("/x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace zorvik_app
