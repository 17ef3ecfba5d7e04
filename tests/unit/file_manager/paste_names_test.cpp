// What a paste names and runs, and the two item records the paste and the list upload read.
#include <gtest/gtest.h>

#include "module/dto/sftp.hpp"
#include "tty/sftp_manager/transfer/paste.hpp"
#include "utils/json/json.hpp"

namespace {

namespace sm = tty::sftp_manager;

TEST(CopyNames, BeforeTheExtensionUnlessTheDotStartsTheName) {
  // The mark goes before the last dot, so "archive.tar.gz" is split at ".gz". A dot in first place
  // starts no extension, and "notes." has an empty one, which keeps its dot at the end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.txt", "report-副本.txt"}, {"photos", "photos-副本"},   {"archive.tar.gz", "archive.tar-副本.gz"},
      {".bashrc", ".bashrc-副本"},       {"notes.", "notes-副本."}, {"a b'c.txt", "a b'c-副本.txt"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sm::copy_name(name, 1), expected) << name;
  // The first copy carries no number; from the second on it follows in brackets, still before the
  // extension.
  EXPECT_EQ(sm::copy_name("report.txt", 2), "report-副本(2).txt");
  EXPECT_EQ(sm::copy_name(".bashrc", 20), ".bashrc-副本(20)");
}

TEST(RenameExpression, EscapesWhatTheExpressionReadsAndLeavesLinkTargets) {
  // The pattern matches up to the first slash, so only the top component of each archived path is
  // renamed. The S flag tells tar to leave symlink targets alone.
  EXPECT_EQ(sm::rename_expression("data-副本"), "s|^[^/]*|data-副本|S");
  // The bar would end the expression's replacement part, an ampersand would insert the matched
  // text, and a backslash would escape what follows, so each gets a backslash in front.
  EXPECT_EQ(sm::rename_expression("a|b&c\\d"), "s|^[^/]*|a\\|b\\&c\\\\d|S");
  EXPECT_EQ(sm::rename_expression("two\nlines"), "s|^[^/]*|two\\nlines|S");
}

TEST(PasteCommandLines, ByteForByte) {
  EXPECT_EQ(sm::cp_command("/srv/a b/it's", "/home/u"), "cp -r '/srv/a b/it'\\''s' '/home/u'");
  EXPECT_EQ(sm::cp_command("/srv/$x;y", "/dst"), "cp -r '/srv/$x;y' '/dst'");
  EXPECT_EQ(sm::collect_command("/srv", "data.tar.gz", "data"), "cd '/srv' && tar czf 'data.tar.gz' 'data'");
  // A leading dash needs two remedies: the archive, as an option's value, gets "./", while the
  // member comes after "--" and keeps its plain name, because tar stores the name as given. The &&
  // keeps tar from running in the wrong directory when cd fails.
  EXPECT_EQ(sm::collect_command("/", "-x.tar.gz", "-x"), "cd '/' && tar czf './-x.tar.gz' -- '-x'");
  EXPECT_EQ(sm::collect_command("/srv", "--checkpoint-action=exec=sh.tar.gz", "--checkpoint-action=exec=sh"),
            "cd '/srv' && tar czf './--checkpoint-action=exec=sh.tar.gz' -- '--checkpoint-action=exec=sh'");
}

TEST(ReceiveFileDtoRecord, ObjectOrPairAndItsDebugForm) {
  // The extra size key is ignored, so a sender may pass a fuller record.
  auto object = utils::json::from_text<module::ReceiveFileDto>(R"({"path":"/srv/a","type":"dir","size":3})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->path, "/srv/a");
  EXPECT_EQ(object->type, "dir");
  auto pair = utils::json::from_text<module::ReceiveFileDto>(R"(["/srv/b","file"])");
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->path, "/srv/b");
  EXPECT_EQ(utils::json::debug_string(*pair), R"(ReceiveFileDto { path: "/srv/b", type: "file" })");
  // Refused are a missing field, a repeated key, a pair with one or three elements, and a type
  // that is not a string.
  for (const char* bad : {R"({"path":"/a"})", R"({"path":"/a","type":"dir","type":"file"})", R"(["/a"])",
                          R"(["/a","dir","x"])", R"({"path":"/a","type":3})"}) {
    EXPECT_FALSE(utils::json::from_text<module::ReceiveFileDto>(bad)) << bad;
  }
}

TEST(FileUploadDataRecord, ObjectOrArrayWithTheUnusedFieldsOptional) {
  // Only filename and data are required; the unknown key is skipped and the absent content type
  // stays empty.
  auto object = utils::json::from_text<module::FileUploadData>(R"({"filename":"a.txt","data":[104,105],"other":1})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->filename, "a.txt");
  EXPECT_EQ(object->data, (std::vector<std::uint8_t>{104, 105}));
  EXPECT_FALSE(object->content_type);
  // An explicit null for an optional field is accepted just like leaving it out, and an empty data
  // list is valid.
  auto nulls =
      utils::json::from_text<module::FileUploadData>(R"({"filename":"b","content_type":null,"data":[],"metadata":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  // By position the order is filename, content type, data, metadata. The values 0 and 255 are the
  // two ends of a byte.
  auto array = utils::json::from_text<module::FileUploadData>(R"(["c.bin","text/plain",[0,255],{"k":"v"}])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->content_type, "text/plain");
  EXPECT_EQ(array->data, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(array->metadata->at("k"), "v");
  // 256 does not fit a byte and is refused instead of wrapping to 0. The short array fails too,
  // since by position the optional fields cannot be left out.
  for (const char* bad : {R"({"data":[1]})", R"({"filename":"a","data":[256]})", R"({"filename":"a"})",
                          R"({"filename":"a","data":[1],"data":[2]})", R"(["a",[1]])"}) {
    EXPECT_FALSE(utils::json::from_text<module::FileUploadData>(bad)) << bad;
  }
}

}  // namespace
