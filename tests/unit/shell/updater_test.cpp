// Update offers and packages: signatures made by the real minisign (tests/fixtures/minisign) and
// an update service on loopback.
#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "support.hpp"
#include "utils/base64.hpp"

namespace {

using namespace shell::updater;

const std::filesystem::path kFixtures = std::filesystem::path(NORVIK_SOURCE_DIR) / "tests/fixtures/minisign";

std::string fixture(const char* name) { return shell_test::read_file(kFixtures / name); }
// The build setting's form: Base64 of the whole key file.
std::string key_setting(const char* name) { return utils::base64_encode(fixture(name)); }

// The signature file with one line replaced.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  // Each step jumps just past the next newline, so index 0 is the first line. The text must have
  // at least index + 1 lines; there is no check here.
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The signature line with its key id changed.
std::string other_key_id(const std::string& line) {
  auto bytes = utils::base64_decode_strict(line);
  (*bytes)[3] ^= 0xff;
  return utils::base64_encode(std::span<const unsigned char>(*bytes));
}

TEST(Minisign, PublicKeyFromTheSettingOrItsKeyLine) {
  auto from_file = parse_public_key(key_setting("norvik.pub"));
  ASSERT_TRUE(from_file) << from_file.error().message;
  // 152 Base64 characters hold 112 to 114 bytes, the whole key file with its comment line and not
  // just the key.
  EXPECT_EQ(key_setting("norvik.pub").size(), 152u);
  const auto text = fixture("norvik.pub");
  // Everything after the first newline is the bare key line, still with its line ending, which the
  // parser has to accept.
  auto from_line = parse_public_key(text.substr(text.find('\n') + 1));
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_EQ(from_file->key_id, from_line->key_id);
  EXPECT_FALSE(parse_public_key("not a key"));
  // The outer Base64 and the two-line layout are right here, but AAAA decodes to three bytes, far
  // short of the 42 a minisign public key needs.
  EXPECT_FALSE(parse_public_key(utils::base64_encode(std::string("untrusted comment: x\nAAAA\n"))));
}

TEST(Minisign, VerifiesRealSignaturesAndRefusesEveryTamperedPart) {
  shell_test::TempDir tmp;
  const auto package = kFixtures / "package.bin";
  auto key = parse_public_key(key_setting("norvik.pub"));
  auto other = parse_public_key(key_setting("other.pub"));
  // The cases below keep pointers into both results, so both must hold a key before the table is
  // built.
  ASSERT_TRUE(key && other);

  auto tampered_package = tmp / "tampered.bin";
  auto bytes = fixture("package.bin");
  // One flipped bit keeps the length unchanged, so only the signature check can notice it.
  bytes[100] ^= 1;
  shell_test::write_file(tampered_package, bytes);

  const auto prehashed = fixture("package.bin.minisig");
  const auto legacy = fixture("package.bin.legacy.minisig");
  struct Case {
    const char* name;
    std::string signature;
    const PublicKey* key;
    std::filesystem::path file;
    const char* error;  // nullptr: verifies
  };
  // ED signs a BLAKE2b hash of the file and Ed signs the file itself, so the untouched and the
  // altered package run through both forms. A second signature covers the first one plus the
  // trusted comment; the last two rows break only that one. The spliced line is a good signature
  // by the same key over the same package, so checking the file alone would accept it.
  const Case cases[] = {
      {"prehashed ED", prehashed, &*key, package, nullptr},
      {"legacy Ed", legacy, &*key, package, nullptr},
      {"tampered file, ED", prehashed, &*key, tampered_package, "the update's signature does not verify"},
      {"tampered file, Ed", legacy, &*key, tampered_package, "the update's signature does not verify"},
      {"another key", prehashed, &*other, package, "the update was signed with another key"},
      {"tampered trusted comment", with_line(prehashed, 2, "trusted comment: norvik 9.9.9"), &*key, package,
       "the update's trusted comment does not verify"},
      // A valid file signature spliced under another file's trusted comment and global signature.
      {"spliced signature line", with_line(prehashed, 1, line_of(legacy, 1)), &*key, package,
       "the update's trusted comment does not verify"},
  };
  for (const auto& c : cases) {
    auto signature = parse_signature(c.signature);
    // Every case has to parse, which ensures that the refusals below come from verify_file and not
    // from the parser.
    ASSERT_TRUE(signature) << c.name << ": " << signature.error().message;
    auto verified = verify_file(*c.key, *signature, c.file);
    if (c.error == nullptr) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().message;
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error().message, c.error) << c.name;
    }
  }
}

TEST(Minisign, MalformedSignatureFilesAreRefused) {
  const auto good = fixture("package.bin.minisig");
  // Each text breaks one thing: no lines at all, a file that stops after its first comment, a
  // signature line of 14 characters that is too short, a wrong trusted comment prefix, a global
  // signature that is not Base64, and a wrong first line.
  for (const std::string& text : {std::string(), std::string("untrusted comment: x\n"),
                                  with_line(good, 1, "RUSy0/Btnizam4"), with_line(good, 2, "comment: x"),
                                  with_line(good, 3, "!!!"), with_line(good, 0, "hello")}) {
    EXPECT_FALSE(parse_signature(text)) << text;
  }
}

TEST(Versions, CompareAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers compare as numbers, so 2.0.10 is above 2.0.9 and prerelease 2 is below prerelease 10,
  // where plain text order would say the opposite. A prerelease ranks below its release, a numeric
  // prerelease part below a word, and build metadata after the plus sign does not count. A leading
  // v is accepted.
  const Case cases[] = {
      {"2.0.3", "2.0.2", 1},     {"2.0.2", "2.0.2", 0},      {"2.0.10", "2.0.9", 1},    {"v2.1.0", "2.0.2", 1},
      {"2.0.2-beta", "2.0.2", -1}, {"2.0.2-2", "2.0.2-10", -1}, {"2.0.2-a", "2.0.2-1", 1}, {"2.0.2+b7", "2.0.2", 0},
      {"1.9.9", "2.0.2", -1},    {"10.0.0", "9.9.9", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  // A missing number, a non-number, an empty part and a dangling hyphen are all refused instead of
  // being read as zero.
  for (const char* bad : {"2.0", "2.0.x", "", "2.0.2-", "2..2"}) EXPECT_FALSE(compare_versions(bad, "2.0.2")) << bad;
}

// Gives each test its own temporary directory and loopback server. The updaters write into the
// directory that leftovers() counts, so a test can tell whether a package file stayed behind.
class UpdaterTest : public ::testing::Test {
 protected:
  // The version 2.0.2 set here is the threshold that the offers in the tests are measured against.
  // The timeouts are a few seconds so that a stuck request fails the test instead of hanging it.
  Updater make(std::vector<std::string> endpoints) {
    Updater::Settings settings;
    settings.endpoints = std::move(endpoints);
    settings.public_key = key_setting("norvik.pub");
    settings.current_version = "2.0.2";
    settings.temp_dir = tmp.path();
    settings.connect_timeout_s = 2;
    settings.check_timeout_s = 5;
    settings.stall_timeout_s = 5;
    return Updater(std::move(settings));
  }
  // The URL names /package.bin whether or not the test has registered that route; tests that only
  // check an offer never need it.
  std::string offer(const std::string& version, const std::string& signature) {
    shell::updater::Json o{{"version", version},
                           {"date", "2025-06-01T10:00:00Z"},
                           {"body", "notes"},
                           {"url", server.url("/package.bin")},
                           {"signature", signature}};
    return o.dump();
  }
  int leftovers() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++n;
    return n;
  }
  shell_test::TempDir tmp;
  shell_test::HttpFixture server;
};

TEST_F(UpdaterTest, AnOfferAboveOurVersionIsAnUpdate) {
  server.route("/newer", {200, offer("2.1.0", fixture("package.bin.minisig"))});
  server.route("/same", {200, offer("2.0.2", "")});
  server.route("/older", {200, offer("1.0.0", "")});
  server.route("/none", {204, ""});

  // The result has two layers: the outer one tells whether the check worked, the inner one whether
  // there is an update. Being up to date is therefore a success with nothing inside, as the loop
  // below expects for an equal version, a lower one and HTTP 204.
  auto newer = make({server.url("/newer")}).check();
  ASSERT_TRUE(newer) << newer.error().message;
  ASSERT_TRUE(*newer);
  // The page gets only the version, date and body; the download URL and signature stay out of what
  // it is shown.
  EXPECT_EQ((*newer)->to_page(),
            (Json{{"version", "2.1.0"}, {"date", "2025-06-01T10:00:00Z"}, {"body", "notes"}}));
  for (const char* path : {"/same", "/older", "/none"}) {
    auto none = make({server.url(path)}).check();
    ASSERT_TRUE(none) << path << ": " << none.error().message;
    EXPECT_FALSE(*none) << path;
  }
}

TEST_F(UpdaterTest, CheckFailuresCarryTheirCause) {
  server.route("/missing", {404, "gone"});
  server.route("/broken", {200, "{not json"});
  server.route("/versionless", {200, R"({"body":"x"})"});
  server.route("/badversion", {200, R"({"version":"next"})"});
  boost::asio::io_context io;
  // Binding to port 0 lets the system pick a free port. The number must be read before the
  // acceptor is closed; afterwards nothing listens there, so connecting is refused without relying
  // on a fixed port.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto down = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/x";
  closed.close();
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {server.url("/missing"), "the update service answered HTTP 404"},
      {server.url("/broken"), "the update offer is not a JSON object"},
      {server.url("/versionless"), "the update offer has no version"},
      {server.url("/badversion"), "the update offer's version `next` is not a version"},
      {down, "the update service cannot be reached: "},
      {"ftp://127.0.0.1/x", "the update service cannot be reached: "},
  };
  for (const auto& c : cases) {
    auto checked = make({c.url}).check();
    ASSERT_FALSE(checked) << c.url;
    // Only the start is compared, because the connection errors go on after the colon with text
    // that depends on the cause.
    EXPECT_TRUE(checked.error().message.starts_with(c.error)) << checked.error().message;
  }
}

TEST_F(UpdaterTest, TheOfferedVersionIsTheOneTheSignatureNames) {
  const auto good = fixture("package.bin.minisig");  // "norvik 2.1.0"
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // nullptr: offered
  };
  // The signed version is read from the trusted comment and must equal the offered one. Otherwise
  // the true signature of 1.9.0 could be sent as 9.9.9 and pass as an upgrade. Rewriting the
  // comment to say 9.9.9 makes the two versions agree, and then the signature over the comment
  // refuses it.
  const Case cases[] = {
      {"signed 2.1.0 as 2.1.0", offer("2.1.0", good), nullptr},
      {"signed 2.1.0 with more words", offer("2.1.0", fixture("package.bin.legacy.minisig")), nullptr},
      {"an older release under a newer number", offer("9.9.9", fixture("package.bin.old.minisig")),
       "the update offer's version `9.9.9` is not the signed version `1.9.0`"},
      {"an older release under its real version's successor", offer("2.1.0", fixture("package.bin.old.minisig")),
       "the update offer's version `2.1.0` is not the signed version `1.9.0`"},
      {"a comment naming no release", offer("2.1.0", fixture("package.bin.unnamed.minisig")),
       "the update's signature names no version"},
      {"the comment rewritten", offer("9.9.9", with_line(good, 2, "trusted comment: norvik 9.9.9")),
       "the update's trusted comment does not verify"},
      {"another key", offer("2.1.0", with_line(good, 1, other_key_id(line_of(good, 1)))),
       "the update was signed with another key"},
      {"no signature", R"({"version":"2.1.0","url":"https://x/p"})", "the update offer carries no signature"},
      {"a garbled signature", offer("2.1.0", "garbage"), "the update signature is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is registered again on each pass, and the test relies on the newest answer
    // being the one served.
    server.route("/offer", {200, c.body});
    auto updater = make({server.url("/offer")});
    auto checked = updater.check();
    if (c.error == nullptr) {
      ASSERT_TRUE(checked) << checked.error().message;
      ASSERT_TRUE(*checked);
      EXPECT_EQ((*checked)->version, "2.1.0");
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
      // Nothing was kept to install either.
      auto installed = updater.download_and_install(nullptr);
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().message, c.error);
    }
  }
  // Not above our version: no offer, whatever it carries.
  server.route("/offer", {200, offer("1.9.0", fixture("package.bin.old.minisig"))});
  auto older = make({server.url("/offer")}).check();
  ASSERT_TRUE(older);
  EXPECT_FALSE(*older);
}

TEST_F(UpdaterTest, AVerifiedPackageIsReportedAndNotInstalled) {
  server.route("/offer", {200, offer("2.1.0", fixture("package.bin.minisig"))});
  server.route("/package.bin", {200, fixture("package.bin")});
  auto updater = make({server.url("/offer")});
  // The check must come first and on the same updater, because download_and_install takes no offer
  // and works from what the check kept.
  ASSERT_TRUE(updater.check());
  std::vector<Json> events;
  auto done = updater.download_and_install([&](Json e) { events.push_back(std::move(e)); });
  // The call ends in an error even though the package is good: download and verification run to
  // the end, and only the installation is not supported.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, kNotSupportedText);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", 4096}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::size_t received = 0;
  // The first and last events were compared above. How the body is split into chunks is not fixed,
  // so the lengths are added up and must come to the announced 4096.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, 4096u);
  // The package file is removed even though it verified.
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(UpdaterTest, ABadPackageIsDeletedAndRefused) {
  auto bytes = fixture("package.bin");
  // The changed package keeps its size, so the download itself succeeds and the signature has to
  // catch it.
  bytes[7] ^= 0x20;
  server.route("/tampered.bin", {200, bytes});
  server.route("/package.bin", {200, fixture("package.bin")});
  struct Case {
    const char* name;
    std::string url;
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {"tampered package", server.url("/tampered.bin"), fixture("package.bin.minisig"),
       "the update's signature does not verify"},
      {"another key's signature", server.url("/package.bin"),
       with_line(fixture("package.bin.minisig"), 1, other_key_id(line_of(fixture("package.bin.minisig"), 1))),
       "the update was signed with another key"},
      {"download fails", server.url("/nothing-here"), fixture("package.bin.minisig"), "the update download failed: "},
      {"garbled signature", server.url("/package.bin"), "garbage", "the update signature is malformed"},
  };
  for (const auto& c : cases) {
    Offer o;
    o.version = "2.1.0";
    o.url = c.url;
    o.signature = c.signature;
    // The offer is filled in by hand and no endpoint is set, so download_verified is tested
    // without the checks that check() would have made first.
    auto file = make({}).download_verified(o, nullptr);
    ASSERT_FALSE(file) << c.name;
    EXPECT_TRUE(file.error().message.starts_with(c.error)) << c.name << ": " << file.error().message;
    EXPECT_EQ(leftovers(), 0) << c.name;
  }
}

}  // namespace
