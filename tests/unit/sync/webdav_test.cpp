// The WebDAV pieces that need no server: the request address, the listing's body and its reading,
// and how listed names become snapshot candidates. Listings rclone never writes (another prefix,
// a default namespace, absolute hrefs, declared entities) are canned here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "service/sync/snapshot_names.hpp"
#include "service/sync/webdav_client.hpp"

namespace {

using service::sync::dav_url;
using service::sync::DavEntry;
using service::sync::parse_multistatus;
using service::sync::WebDavError;

TEST(WebDavAddress, JoinsThenReadsAsABrowserWould) {
  struct Case {
    const char* endpoint;
    const char* path;
    const char* url;
  };
  // After joining, the browser's URL rules apply. Scheme and host are lowercased while the path
  // keeps its case, and default ports 80 and 443 vanish. A backslash becomes a slash, and %2e%2E
  // counts as "..", so a/%2e%2E/b/./c ends as /b/c. An existing escape such as %41 is not decoded,
  // a query stays, a fragment is cut, and surrounding blanks, tabs and newlines disappear.
  const Case cases[] = {
      {"https://dav.example/dav/", "Norvik/Norvik-windows-2024-05-06_07-08-09.json",
       "https://dav.example/dav/Norvik/Norvik-windows-2024-05-06_07-08-09.json"},
      {"https://dav.example///", "/backup/f.json", "https://dav.example/backup/f.json"},
      {"https://dav.example", "//", "https://dav.example/"},
      {"https://dav.example", "backup//f.json", "https://dav.example/backup//f.json"},
      {"HTTPS://DAV.Example:443/Dav", "mein ordner/ü", "https://dav.example/Dav/mein%20ordner/%C3%BC"},
      {"http://127.0.0.1:8080", "a\\b", "http://127.0.0.1:8080/a/b"},
      {"http://h:80/x/y", "../z", "http://h/x/z"},
      {"http://h", "a/%2e%2E/b/./c", "http://h/b/c"},
      {"http://h", "a/..", "http://h/"},
      {"http://h", "x%41\"<>`{}", "http://h/x%41%22%3C%3E%60%7B%7D"},
      {"http://h", "a?b c'#frag", "http://h/a?b%20c%27"},
      {"http://h", "a#b?c", "http://h/a"},
      {"http://[::1]:9000", "n", "http://[::1]:9000/n"},
      {" http://h\t/dav\n", "n", "http://h/dav/n"},
  };
  for (const auto& c : cases) {
    auto url = dav_url(c.endpoint, c.path);
    // The streamed error is evaluated only when the assertion fails, so reading it here never
    // touches a result that holds a value.
    ASSERT_TRUE(url) << c.endpoint << " + " << c.path << ": " << url.error().text;
    EXPECT_EQ(*url, c.url) << c.endpoint << " + " << c.path;
  }
}

// Besides missing or foreign schemes, this covers a space in the host, a port above 65535, a port
// with a letter in it, a scheme that starts with a digit, and user information with no host behind
// it.
TEST(WebDavAddress, RefusesWhatIsNoHttpAddressBeforeSending) {
  // An empty stored endpoint stays empty (never the default), and no other scheme may read a
  // local file or go elsewhere with the credentials.
  for (const char* endpoint : {"", "dav.example/dav", "file:///etc", "ftp://dav.example", "http://a b",
                               "http://h:99999", "http://h:8x", "1http://h", "http://@"}) {
    auto url = dav_url(endpoint, "/Norvik");
    ASSERT_FALSE(url) << endpoint << " gave " << *url;
    // An unusable address is reported as a transport error; the format kind is what an unreadable
    // listing gets.
    EXPECT_EQ(url.error().kind, WebDavError::Kind::transport);
  }
}

TEST(WebDavListing, TheBodyIsFixedByteForByte) {
  const std::string_view body = service::sync::kPropfindBody;
  // The lengths of the five lines plus their 4 newlines, 143 bytes in all. The indentation belongs
  // to the body, and the last line is nothing but 8 spaces, so re-indenting the literal changes
  // the request.
  EXPECT_EQ(body.size(), 39u + 39 + 28 + 25 + 8 + 4);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 4);
  EXPECT_TRUE(body.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n            <D:propfind"));
  EXPECT_TRUE(body.ends_with("</D:propfind>\n        "));
}

// Uses EXPECT because ASSERT needs a function that returns void. On failure it hands back an empty
// list, so callers must assert the size before they index into it.
std::vector<DavEntry> entries_of(const std::string& xml) {
  auto parsed = parse_multistatus(xml);
  EXPECT_TRUE(parsed) << parsed.error().text;
  return parsed ? *parsed : std::vector<DavEntry>{};
}

TEST(WebDavListing, ElementsCountByNamespaceNotPrefix) {
  // Blanks around an href are trimmed. In the third response, xmlns="urn:x" also covers the nested
  // collection element, so the entry is listed but is not a collection.
  const auto defaulted = entries_of(
      R"(<?xml version="1.0"?><multistatus xmlns="DAV:">)"
      R"(<response><href> /dav/Norvik/ </href><propstat><prop><resourcetype><collection/></resourcetype></prop></propstat></response>)"
      R"(<response><href>/dav/Norvik/a.json</href><propstat><prop><resourcetype/></prop></propstat></response>)"
      R"(<response><href>/dav/Norvik/other</href><propstat><prop><resourcetype xmlns="urn:x"><collection/></resourcetype></prop></propstat></response>)"
      R"(</multistatus>)");
  ASSERT_EQ(defaulted.size(), 3u);
  EXPECT_EQ(defaulted[0].href, "/dav/Norvik/");
  EXPECT_TRUE(defaulted[0].collection);
  EXPECT_EQ(defaulted[1].href, "/dav/Norvik/a.json");
  EXPECT_FALSE(defaulted[1].collection);
  EXPECT_FALSE(defaulted[2].collection) << "a resourcetype of another namespace";

  // The roles are swapped here: x is bound to DAV: and counts, while the customary D is bound to
  // something else, so its response is ignored. An absolute href comes back unchanged, query
  // included.
  const auto prefixed = entries_of(
      R"(<x:multistatus xmlns:x="DAV:"><x:response><x:href>http://h/dav/b.json?v=1</x:href>)"
      R"(<x:propstat><x:prop><x:resourcetype><x:collection/></x:resourcetype></x:prop></x:propstat></x:response>)"
      R"(<D:response xmlns:D="urn:not-dav"><D:href>/ignored</D:href></D:response></x:multistatus>)");
  ASSERT_EQ(prefixed.size(), 1u);
  EXPECT_EQ(prefixed[0].href, "http://h/dav/b.json?v=1");
  EXPECT_TRUE(prefixed[0].collection);
}

// The last case is a listing that breaks off after its opening tag. It must be an error, since
// reading it as an empty folder would hide the snapshots that are there. The bare multistatus
// fails because it has no namespace.
TEST(WebDavListing, WhatIsNoMultiStatusIsAFormatError) {
  for (const char* xml : {"", "<html><body>login</body>", "<D:multistatus xmlns:D=\"urn:other\"/>",
                          "<multistatus/>", "<D:multistatus xmlns:D=\"DAV:\">"}) {
    auto parsed = parse_multistatus(xml);
    ASSERT_FALSE(parsed) << xml;
    EXPECT_EQ(parsed.error().kind, WebDavError::Kind::format) << xml;
  }
}

// A reference to an internal or an external entity leaves nothing behind, and the rest of the
// listing is still read. The remaining "/a/" ends in a slash, which listed_file_name turns into an
// empty name.
TEST(WebDavListing, DeclaredEntitiesAreNeitherLoadedNorExpanded) {
  const auto entries = entries_of(
      R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY name "Norvik-windows-2024-05-01_09-00-00.json">)"
      R"(<!ENTITY local SYSTEM "file:///etc/hostname">]>)"
      R"(<D:multistatus xmlns:D="DAV:"><D:response><D:href>/a/&name;</D:href></D:response>)"
      R"(<D:response><D:href>/b/&local;</D:href></D:response></D:multistatus>)");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].href, "/a/");
  EXPECT_EQ(entries[1].href, "/b/");
}

TEST(WebDavNames, TheLastSegmentDecodedOnce) {
  struct Case {
    const char* href;
    const char* name;
  };
  // Query and fragment are cut before the last slash is sought, so the slashes in "?x=/y#z/w" do
  // not count. Decoding comes last and runs once: %252F becomes %2F, not a slash, and %3F may
  // yield a question mark. An invalid escape such as %zz stays as it is.
  const Case cases[] = {
      {"/dav/Norvik/Norvik-windows-2024-05-01_09-00-00.json", "Norvik-windows-2024-05-01_09-00-00.json"},
      {"http://h/dav/Norvik-a%20b-1.json?x=/y#z/w", "Norvik-a b-1.json"},
      {"/dav/Norvik%2Dwin%3Fd%252F", "Norvik-win?d%2F"},
      {"/dav/Norvik/", ""},
      {"bare%zz", "bare%zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(service::sync::listed_file_name(c.href), c.name) << c.href;
}

TEST(WebDavNames, ListedNamesReadLooselyButNeedARealTime) {
  struct Case {
    const char* name;
    const char* os_type;  // nullptr: skipped
    int hour = 0;
  };
  // The last five code points are dropped whatever they are, which is just the length of ".json".
  // What remains of the first name is windows-2024-05-01_09-00-00, giving the system and hour 9.
  // The name must begin with the prefix, and the date must exist: month 13 and 30 February are
  // both skipped.
  const Case cases[] = {
      {"Norvik-windows-2024-05-01_09-00-00.json", "windows", 9},
      {"Norvik-linux-2024-05-02_10-00-00.json", "linux", 10},
      {"Norvik-windows-2024-05-01_11-00-00.txt1", "windows", 11},  // the suffix is not checked
      {"Norvik-Norvik-w-2024-05-01_12-00-00.json", "w", 12},       // every "Norvik-" goes
      {"Norvik-windows-2024-05-01_13-00-00\xC3\xBC.jsn", "windows", 13},  // five code points, six bytes
      {"Norvik-windows-2024-13-01_09-00-00.json", nullptr},
      {"Norvik-windows-2024-02-30_09-00-00.json", nullptr},
      {"Norvik-windows.json", nullptr},
      {"Norvik-w-", nullptr},
      {"x-Norvik-windows-2024-05-01_09-00-00.json", nullptr},
      {"notes.json", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = service::sync::parse_listed_snapshot_name(c.name);
    if (!c.os_type) {
      EXPECT_FALSE(parsed) << c.name;
      // A skipped name has no parsed value, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->os_type, c.os_type) << c.name;
    EXPECT_EQ(parsed->time.hour, static_cast<unsigned>(c.hour)) << c.name;
  }
}

}  // namespace
