// The asset table look-up and decoder, the request keys and the grants of the page's windows.
#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "config/page_assets.hpp"
#include "config/permissions.hpp"

namespace {

using halvora::config::PageAsset;
using halvora::config::PageAssetSet;

// brotli -q 11 of "<!doctype html><title>t</title>"
constexpr std::uint8_t kDocument[] = {0xa1, 0xf0, 0x00, 0xc0, 0x2f, 0xf9, 0xc2, 0x43, 0x97, 0x85,
                                      0x70, 0x22, 0x4c, 0x32, 0x80, 0x81, 0x0a, 0x97, 0x3b, 0x00};
// brotli -q 11 of 100,000 times "a": decodes to far more than its stored size.
constexpr std::uint8_t kRepeated[] = {0x81, 0xfa, 0x34, 0x0c, 0xfc, 0x12, 0x61,
                                      0xf1, 0x58, 0x20, 0x90, 0xe5, 0x17, 0x00};
// Stands for an entry whose stored bytes do not decode, as opposed to a good stream that was cut
// short or extended.
constexpr std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
// The whole 20-byte document stream plus two surplus bytes: 0x41 at index 20 and, from the value
// initialisation, 0x00 at index 21. The stream itself is intact, so only a decoder that checks for
// leftover input rejects it.
std::array<std::uint8_t, sizeof(kDocument) + 2> kTrailing = [] {
  std::array<std::uint8_t, sizeof(kDocument) + 2> bytes{};
  for (std::size_t i = 0; i < sizeof(kDocument); ++i) bytes[i] = kDocument[i];
  bytes[sizeof(kDocument)] = 0x41;
  return bytes;
}();

// Rows stand in ascending byte order of their keys. The last row reuses the document's bytes but
// gives a size of 17 instead of 20, so its stream ends before it is complete.
const PageAsset kAssets[] = {
    {"/big.txt", kRepeated, sizeof(kRepeated)},
    {"/broken.js", kGarbage, sizeof(kGarbage)},
    {"/index.html", kDocument, sizeof(kDocument)},
    {"/trailing.css", kTrailing.data(), kTrailing.size()},
    {"/truncated.html", kDocument, sizeof(kDocument) - 3},
};
const PageAssetSet kSet{kAssets, {}};

TEST(PageAssets, LooksUpExactKeysAndDecodesEachTime) {
  // The second round shows that a look-up leaves the stored entry intact for the next one.
  for (int round = 0; round < 2; ++round) {
    auto document = halvora::config::look_up_asset(kSet, "/index.html");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(*document, "<!doctype html><title>t</title>");
  }
  // 14 stored bytes grow to 100,000, over 7,000 times as many, so the output size cannot be
  // guessed from a modest multiple of the stored size.
  auto big = halvora::config::look_up_asset(kSet, "/big.txt");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(*big, std::string(100000, 'a'));
}

TEST(PageAssets, MissingKeysAndDamagedStreamsYieldNothing) {
  // The first seven keys have no row: look-up neither strips a query, adds a slash, folds case nor
  // maps "/" to the index page. "/zzz" sorts after the last row and "" before the first. The final
  // three keys do have rows, but their streams fail to decode, which gives the same empty result.
  for (const char* key : {"/index", "/index.html?x=1", "index.html", "/INDEX.HTML", "/", "", "/zzz",
                          "/broken.js", "/trailing.css", "/truncated.html"}) {
    EXPECT_FALSE(halvora::config::look_up_asset(kSet, key).has_value()) << key;
  }
  EXPECT_FALSE(halvora::config::look_up_asset(PageAssetSet{}, "/index.html").has_value());
}

TEST(PageAssets, RequestPathsBecomeKeys) {
  // The query or fragment has to go before the test for the root:
  // "/?window=source-meter-prototype" first becomes "/", and only then "/index.html".
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html?window=source-meter-debug", "/index.html"},
      {"/logo.ico?t=1712345678901", "/logo.ico"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/?window=source-meter-prototype", "/index.html"},
      {"/assets/index-abc.js#x", "/assets/index-abc.js"},
  };
  for (const auto& [path, key] : cases)
    EXPECT_EQ(halvora::config::asset_key_for_request(path), key);
}

TEST(PageAssets, ContentTypesFollowTheExtension) {
  // ".woff" is a prefix of ".woff2", so the whole extension has to be compared. An extension
  // without a type of its own, such as ".bin", gets the generic binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "text/css; charset=utf-8"},
      {"/assets/inter-latin-400-normal-x.woff2", "font/woff2"},
      {"/assets/inter-latin-400-normal-x.woff", "font/woff"},
      {"/logo.ico", "image/x-icon"},
      {"/logo.png", "image/png"},
      {"/notes.bin", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(halvora::config::content_type_for(key), type);
}

TEST(PageWindowGrant, ThreeWindowsShareTheGrantOthersGetNothing) {
  using halvora::config::is_operation_granted;
  for (const char* label : {"main", "source-meter-debug", "source-meter-prototype"}) {
    for (const char* op :
         {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|is_maximized",
          "plugin:window|close", "plugin:window|start_dragging", "plugin:window|exists",
          "plugin:window|unminimize", "plugin:window|show", "plugin:window|set_focus",
          "plugin:webview|create_window", "plugin:dialog|open", "plugin:dialog|save"}) {
      EXPECT_TRUE(is_operation_granted(label, op)) << label << " " << op;
      // The same operation is refused under an unknown label, so a grant needs both the label and
      // the operation to match.
      EXPECT_FALSE(is_operation_granted("other", op)) << op;
    }
    // The boxes fall back to the web view's own; maximize has only its toggle form.
    for (const char* op : {"plugin:dialog|message", "plugin:dialog|confirm", "plugin:dialog|ask",
                           "plugin:window|maximize", "plugin:window|unmaximize",
                           "plugin:window|set_size", "plugin:window|hide"}) {
      EXPECT_FALSE(is_operation_granted(label, op)) << label << " " << op;
    }
  }
  // Labels are compared with case: "Main" is not "main".
  EXPECT_FALSE(is_operation_granted("Main", "plugin:window|close"));
  EXPECT_EQ(halvora::config::operation_denied_text("main", "plugin:dialog|confirm"),
            "plugin:dialog|confirm not allowed on window 'main'");
}

TEST(AppContext, CarriesTheIdentityAndTheMainWindow) {
  auto context = halvora::config::build_app_context(kSet);
  EXPECT_EQ(context.identity->product_name, "Kestrune");
  EXPECT_EQ(context.identity->version, "3.2.3");
  EXPECT_EQ(context.identity->identifier, "com.kestrune.halvora");
  const auto& window = *context.main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Kestrune 3.2.3");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1200, 680));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(1024, 700));
  EXPECT_TRUE(window.center && window.maximized && window.resizable && window.persistent_storage);
  EXPECT_FALSE(window.decorations);
  // Compares addresses, not contents: the context must refer to the caller's table instead of a
  // copy of it.
  EXPECT_EQ(context.assets.assets.data(), kSet.assets.data());
}

}  // namespace
