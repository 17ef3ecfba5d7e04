// The embedded asset table: built by the packer from a small UI, then served as the shell serves it.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <set>

#include "shell/assets/pack.hpp"
#include "support.hpp"

namespace {

using namespace shell::assets;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

const std::string kEntry = "<!doctype html><div id=app></div>";
const std::string kScript = "export const x = 1;\n";

// Packs a small directory anew for each test and opens a table view on the result, so lookups run
// against real packer output.
class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write("index.html", kEntry);
    write("splashscreen.html", "<p>开屏界面</p>");
    write("favicon.svg", "<svg/>");
    write("assets/index-abc.js", kScript + std::string(200000, ' '));  // large enough to compress well
    write("assets/404-a.js", kScript);
    write("assets/403-b.js", kScript);  // byte-identical to 404-a.js
    write("assets/chunk.mjs", "export default 2;");
    write("assets/style.css", "body{margin:0}");
    // The explicit length of 7 keeps the zero bytes; without it the string would end after "wOF2".
    write("assets/font.woff2", std::string("wOF2\0\0\1", 7));
    write("docs/index.html", "<p>docs</p>");
    write("about.html", "<p>about</p>");
    write("image.PNG", "\x89PNG");
    auto made = pack_directory(dir.path(), 5);
    ASSERT_TRUE(made) << made.error().message;
    packed = std::move(*made);
    view = std::make_unique<TableView>(packed);
  }
  void write(const std::string& name, const std::string& content) { shell_test::write_file(dir / name, content); }
  // The two markers match no page body, so a failed comparison shows whether the lookup or the
  // decompression went wrong.
  std::string served(std::string_view path) {
    auto resolved = resolve(view->table(), path);
    if (resolved.record == nullptr) return "<none>";
    auto bytes = decompress(*resolved.record);
    return bytes ? text_of(*bytes) : "<damaged>";
  }

  shell_test::TempDir dir;
  // Declared before the view that is built from it, so it is destroyed after the view.
  Packed packed;
  std::unique_ptr<TableView> view;
};

TEST_F(AssetTableTest, LookupFallsBackToTheEntryPage) {
  struct Case {
    const char* path;
    std::string body;
  };
  // A path is tried as it stands, then with ".html", then with "/index.html", and ends at the
  // entry page. Escapes are decoded first, so "%2E" finds the icon, while broken escapes, an
  // encoded zero byte, dot segments and a doubled slash all end at the entry page.
  const Case cases[] = {
      {"", kEntry},
      {"/", kEntry},
      {"/index.html", kEntry},
      {"/norvik/session", kEntry},
      {"/norvik/editor", kEntry},
      {"/assets/missing.js", kEntry},
      {"/assets/404-a.js", kScript},
      {"/about", "<p>about</p>"},  // the ".html" fallback
      {"/docs", "<p>docs</p>"},    // the "/index.html" fallback
      {"/docs/", "<p>docs</p>"},
      {"/splashscreen.html", "<p>开屏界面</p>"},
      {"/assets/../index.html", kEntry},
      {"/../../etc/passwd", kEntry},
      {"/assets/%2e%2e/favicon.svg", kEntry},  // ".." spelt with escapes
      {"/favicon%2Esvg", "<svg/>"},
      {"/favicon.svg%00", kEntry},
      {"/bad%zzescape", kEntry},
      {"/trailing%2", kEntry},
      {"//favicon.svg", kEntry},
  };
  for (const auto& c : cases) EXPECT_EQ(served(c.path), c.body) << c.path;
}

// The entry page can be reached by its own key or by falling back, and the body looks the same.
// The flag is what tells a caller the two apart.
TEST_F(AssetTableTest, ExactKeysAreNotFallbacks) {
  EXPECT_FALSE(resolve(view->table(), "/favicon.svg").fell_back);
  EXPECT_TRUE(resolve(view->table(), "/norvik/session").fell_back);
}

TEST_F(AssetTableTest, ContentTypesByExtension) {
  struct Case {
    const char* key;
    const char* type;
  };
  // The extension is matched without regard to case and counts only in the last path component, so
  // the dot in "/dir.d/file" gives no type.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/chunk.mjs", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/image.PNG", "image/png"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
  EXPECT_EQ(view->table().find("/assets/chunk.mjs")->content_type, "text/javascript; charset=utf-8");
}

TEST_F(AssetTableTest, EveryFileSurvivesTheRoundTrip) {
  ASSERT_EQ(packed.files.size(), 12u);
  for (const auto& file : packed.files) {
    // Keys begin with a slash, which is cut off here; joined as it is, the absolute path would
    // replace the directory.
    auto original = shell_test::read_file(dir.path() / file.key.substr(1));
    const auto* record = view->table().find(file.key);
    ASSERT_NE(record, nullptr) << file.key;
    auto bytes = decompress(*record);
    ASSERT_TRUE(bytes) << file.key;
    EXPECT_EQ(text_of(*bytes), original) << file.key;
  }
  // The script is mostly 200000 spaces, so a size below 1000 shows that the record holds
  // compressed data.
  EXPECT_LT(view->table().find("/assets/index-abc.js")->size, 1000u);
}

TEST_F(AssetTableTest, DamagedDataIsAnErrorNotGarbage) {
  auto record = *view->table().find("/assets/index-abc.js");
  // The damage is done to a copy, and only the local record points to it, so the table itself
  // stays intact. The XOR value is not zero, which guarantees a changed byte.
  std::vector<std::uint8_t> broken(record.data, record.data + record.size);
  broken[broken.size() / 2] ^= 0x5a;
  record.data = broken.data();
  EXPECT_FALSE(decompress(record));
}

TEST_F(AssetTableTest, ScriptHashesMatchTheServedBytes) {
  // Four scripts; two of them identical, so their entries are identical too.
  ASSERT_EQ(packed.script_hashes.size(), 4u);
  EXPECT_EQ(std::set<std::string>(packed.script_hashes.begin(), packed.script_hashes.end()).size(), 3u);
  std::vector<std::string> recomputed;
  // Walking the records in table order and comparing whole lists also fixes the order of
  // script_hashes, not just its content.
  for (const auto& record : view->table().records) {
    if (!is_script(record.key)) continue;
    auto bytes = decompress(record);
    ASSERT_TRUE(bytes);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes->data(), bytes->size(), digest);
    // A 32-byte digest becomes 44 base64 characters and a closing zero, which fits in 64.
    // EVP_EncodeBlock returns the length without that zero.
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    // The single quotes belong to the value: this is how a content security policy writes a script
    // hash.
    recomputed.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
  }
  EXPECT_EQ(recomputed, packed.script_hashes);
}

TEST(PerfectHash, EveryKeyGetsASlotOfItsOwn) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
  auto hash = find_perfect_hash(keys);
  ASSERT_TRUE(hash);
  std::set<std::size_t> slots;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto slot = slot_hash(hash->seed, keys[i]) % hash->slots.size();
    // A slot stores the index of its key, so this proves that the lookup leads back to the same
    // key.
    EXPECT_EQ(hash->slots[slot], static_cast<std::int32_t>(i));
    slots.insert(slot);
  }
  EXPECT_EQ(slots.size(), keys.size());
  // Two equal keys always hash to the same slot, so no seed can separate them and the search has
  // to report failure.
  EXPECT_FALSE(find_perfect_hash({"/a", "/a"}));
}

TEST(PerfectHash, AMissingKeyFindsNothing) {
  auto packed = pack_files({{"/index.html", bytes_of("x")}, {"/a.js", bytes_of("y")}}, 1);
  ASSERT_TRUE(packed);
  TableView view(*packed);
  // A missing key can still hash to a slot in use, so the stored key must be compared in full. The
  // near misses differ by one letter or by case.
  for (const char* key : {"/b.js", "/index.htm", "", "/A.js"}) EXPECT_EQ(view.table().find(key), nullptr) << key;
}

TEST(UriPath, StripsAuthorityQueryAndFragment) {
  struct Case {
    const char* uri;
    const char* path;
  };
  // The path ends at the first "?" or "#". A URI without a path gives an empty string, not "/";
  // resolve() sends both to the entry page.
  const Case cases[] = {
      {"norvik://localhost/norvik/editor?channelId=1&x=2", "/norvik/editor"},
      {"norvik://localhost/assets/a.js#frag", "/assets/a.js"},
      {"norvik://localhost", ""},
      {"norvik://localhost?x", ""},
      {"norvik://localhost/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_path(c.uri), c.path) << c.uri;
}

TEST(GeneratedSources, HoldTheBlobAndTheTable) {
  shell_test::TempDir dir;
  auto packed = pack_files({{"/index.html", bytes_of("<p>x</p>")}, {"/a.js", bytes_of("1;")}}, 1);
  ASSERT_TRUE(packed);
  shell_test::write_file(dir / "icon.png", "png");
  ASSERT_TRUE(write_sources(*packed, dir / "assets.bin", dir / "table.cpp", dir / "icon.png"));
  std::size_t total = 0;
  for (const auto& f : packed->files) total += f.compressed.size();
  // The blob is the compressed files and nothing more, with no padding or header between them.
  EXPECT_EQ(std::filesystem::file_size(dir / "assets.bin"), total);
  const auto source = shell_test::read_file(dir / "table.cpp");
  // The quote is looked for with a backslash before it, because the directive sits inside a string
  // literal of the generated source.
  EXPECT_NE(source.find(".incbin \\\"" + (dir / "assets.bin").string()), std::string::npos);
  EXPECT_NE(source.find("\"/index.html\""), std::string::npos);
  EXPECT_NE(source.find(packed->script_hashes.front()), std::string::npos);
}

}  // namespace
