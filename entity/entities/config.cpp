#include "entity/entities/config.hpp"

#include "utils/uuid.hpp"

namespace entity::entities::config {

Model after_save(Model model, bool insert) { return hooks::logged_after_save(std::move(model), insert); }

Terminal default_config_model() {
  Terminal t;
  t.frontend = "xterm-webgl";
  t.font_size = 14;
  t.font_family = "JetBrainsMono";
  t.font_weight = 400;
  t.bold_font_weight = 700;
  t.fallback_font = "JetBrainsMono";
  t.line_padding = 0;
  t.bracketed_paste = true;
  t.ligatures = false;
  t.cursor = "block";
  t.cursor_blink = true;
  t.show_tab_profile_icon = false;
  t.paste_on_middle_click = true;
  t.copy_on_select = false;
  t.warn_on_multi_line_paste = false;
  t.scroll_on_input = false;
  t.word_separator = " ()[]{}'\"";
  t.trim_whitespace_and_newlines_on_paste = false;
  t.draw_bold_text_in_bright_colors = false;
  t.scrollback_lines = 25000;
  t.minimum_contrast_ratio = 10;
  t.sixel_graphics_support = false;
  t.use_alt_as_meta_key = false;
  t.copy_with_formatting = false;
  t.bell = "off";
  t.restore_terminal_tabs_on_app_start = true;
  t.ftp_default_editor = "local";
  return t;
}

App default_config_language() { return App{"zh-CN", true, true}; }

std::string config_to_string() { return utils::new_uuid_v4(); }

}  // namespace entity::entities::config
