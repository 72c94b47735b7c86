// The asset table generated from the real page build: every file decodes, the document is the
// page's, and the script digests are those of the scripts as served.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/page_assets.hpp"
#include "sha256.hpp"

namespace {

// One pass over the table checks key form and order, decodes each entry through look_up_asset and
// hashes the .js files; the collected digests are then held against script_digests.
TEST(EmbeddedPageAssets, EveryFileDecodesAndTheScriptsCarryTheirDigests) {
  const auto& set = halvora::config::embedded_page_assets();
  if (set.assets.empty()) GTEST_SKIP() << "built without the page";

  std::set<std::string> expected_digests;
  std::string previous;
  for (const auto& asset : set.assets) {
    EXPECT_TRUE(asset.key.starts_with("/")) << asset.key;
    // Strict less-than rejects duplicates as well as disorder. The first key is compared with an
    // empty string.
    EXPECT_LT(previous, asset.key) << "keys must be sorted and unique";
    previous = asset.key;
    auto bytes = halvora::config::look_up_asset(set, asset.key);
    // Must be fatal, because the decoded bytes are dereferenced below.
    ASSERT_TRUE(bytes.has_value()) << asset.key;
    if (asset.key.ends_with(".js")) {
      auto digest = halvora::tools::sha256(*bytes);
      // The single quotes belong to the value, as in a Content-Security-Policy hash source.
      expected_digests.insert("'sha256-" + halvora::tools::base64(digest.data(), digest.size()) +
                              "'");
    }
  }
  // Equality fails on a missing digest and on a stale extra one, while order and repeats don't
  // matter.
  EXPECT_EQ(std::set<std::string>(set.script_digests.begin(), set.script_digests.end()),
            expected_digests);

  auto document = halvora::config::look_up_asset(set, "/index.html");
  ASSERT_TRUE(document.has_value());
  EXPECT_NE(document->find("<title>Kestrune 3.2.3</title>"), std::string::npos);
  EXPECT_NE(document->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_TRUE(halvora::config::look_up_asset(set, "/logo.ico").has_value());
}

TEST(Sha256, KnownDigests) {
  // The 1000-byte case runs through many blocks: 15 full ones, then 40 bytes that still leave room
  // for the padding.
  const std::pair<std::string, std::string> cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      // 56 bytes: the length no longer fits the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
      {std::string(1000, 'a'), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM="},
  };
  for (const auto& [text, digest] : cases) {
    auto d = halvora::tools::sha256(text);
    EXPECT_EQ(halvora::tools::base64(d.data(), d.size()), digest) << text.size();
  }
}

}  // namespace
