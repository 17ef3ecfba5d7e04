#include "service/system/font_list.hpp"
#include "service/system/system_service.hpp"
#include "unit/system/helpers.hpp"
#include "utils/log.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using norvik_test::args;
using norvik_test::call_system;
using plugin::Json;

TEST(SystemCommands, PlatformIsLinux) {
  auto answer = call_system("system_get_platform", Json::object());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->resolved());
  EXPECT_EQ(answer->value, Json("linux"));
}

TEST(SystemCommands, FontListEndsWithTheBundledFont) {
  // The machine's own configuration: whatever it lists, our font comes last.
  auto real = call_system("system_font_list", Json::object());
  ASSERT_TRUE(real);
  ASSERT_TRUE(real->resolved()) << real->value.dump();
  ASSERT_TRUE(real->value.is_array());
  EXPECT_EQ(real->value.back(), Json("JetBrainsMono"));

  // A configuration without any font directory lists nothing.
  norvik_test::TempDir dir;
  auto config = dir.write("fonts.conf",
                          "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                          "<cachedir>" + (dir.path() / "cache").string() + "</cachedir>\n</fontconfig>\n");
  norvik_test::EnvGuard empty("FONTCONFIG_FILE", config.string());
  auto none = call_system("system_font_list", Json::object());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->value, Json::parse(R"(["JetBrainsMono"])"));
}

TEST(SystemCommands, AFontWithoutAFamilyNameIsLeftOutOfTheList) {
  // Two real fonts; the scan drops the family name of one, as a broken font file would lack it.
  norvik_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "fonts");
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSerif.ttf"})
    std::filesystem::copy_file(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / name, dir.path() / "fonts" / name);
  auto config = dir.write(
      "fonts.conf",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      "<dir>" + (dir.path() / "fonts").string() + "</dir>\n"
      "<cachedir>" + (dir.path() / "cache").string() + "</cachedir>\n"
      "<match target=\"scan\"><test name=\"family\"><string>DejaVu Serif</string></test>"
      "<edit name=\"family\" mode=\"delete_all\"/></match>\n</fontconfig>\n");
  norvik_test::EnvGuard only_these("FONTCONFIG_FILE", config.string());
  auto listed = call_system("system_font_list", Json::object());
  ASSERT_TRUE(listed);
  ASSERT_TRUE(listed->resolved()) << listed->value.dump();
  EXPECT_EQ(listed->value, Json::parse(R"(["DejaVu Sans","JetBrainsMono"])"));
}

TEST(SystemCommands, FamilyNamesFollowTheUserLocale) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> langs;
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {{"Noto Sans CJK SC", "思源黑体"}, {"en", "zh-cn"}, "zh_CN.UTF-8", "思源黑体"},
      {{"Noto Sans CJK SC", "思源黑体"}, {"en", "ZH-CN"}, "zh_CN.UTF-8@mod", "思源黑体"},
      {{"Noto Sans CJK SC", "思源黑体"}, {"en", "zh-cn"}, "de_DE.UTF-8", "Noto Sans CJK SC"},
      {{"Noto Sans CJK SC", "思源黑体"}, {"en", "zh-cn"}, "C", "Noto Sans CJK SC"},
      {{"源ノ角ゴシック", "Source Han"}, {"ja", "en-us"}, "fr_FR", "Source Han"},
      {{"Deutsch", "Français"}, {"de", "fr"}, "fr_CA.UTF-8", "Français"},  // the language part
      {{"Deutsch", "Français"}, {"de", "fr"}, "zh_CN", "Deutsch"},        // neither: the first name
      {{"Only"}, {}, "zh_CN", "Only"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::system::pick_family_name(c.names, c.langs, c.locale), c.expected) << c.locale;
  }
}

class BrokenFonts final : public service::system::FontList {
 public:
  explicit BrokenFonts(std::string text) : text_(std::move(text)) {}
  utils::Result<std::vector<std::string>> families() const override { return utils::fail(text_); }

 private:
  std::string text_;
};

TEST(SystemCommands, EachFailureIsRejectedAndWrittenOnceOnTheAppLog) {
  norvik_test::TempDir dir;
  plugin::Dispatcher fonts_failing;
  plugin::system_plugin::register_commands(
      fonts_failing, std::make_shared<service::SystemService>(std::make_shared<BrokenFonts>("failed to access source")));

  struct Case {
    plugin::Dispatcher* dispatcher;
    const char* command;
    Json arguments;
    std::string text;
  };
  const Case cases[] = {
      {&fonts_failing, "system_font_list", Json::object(), "failed to access source"},
      {&norvik_test::system_dispatcher(), "utils_native_qr", args({{"data", std::string(2332, 'a')}}),
       "二维码生成失败: data too long"},
      {&norvik_test::system_dispatcher(), "utils_read_file", args({{"filePath", (dir.path() / "missing").string()}}),
       "No such file or directory"},
      {&norvik_test::system_dispatcher(), "utils_open_dir", args({{"path", "/"}}),
       "failed to start xdg-open: No such file or directory"},
  };
  norvik_test::EnvGuard no_launcher("PATH", dir.path().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    utils::log::Capture log;
    auto answer = norvik_test::call(*c.dispatcher, c.command, plugin::JsonText{c.arguments.dump()});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->rejected());
    EXPECT_EQ(answer->value, Json(c.text));
    EXPECT_THAT(log.messages("app", utils::log::Level::Error), ::testing::ElementsAre(c.text));
  }
}

}  // namespace
