#pragma once
// What the UI asks about the machine it runs on: the platform name and the installed fonts.
#include "service/system/font_list.hpp"
#include "utils/error.hpp"

#include <memory>
#include <string>
#include <vector>

namespace service {

class SystemService {
 public:
  explicit SystemService(std::shared_ptr<const system::FontList> fonts = std::make_shared<system::FontconfigFontList>());

  // "linux": the UI picks the key names of hotkey labels by it.
  std::string platform() const;

  // The families of the font source, then "JetBrainsMono" (the font the UI ships), always.
  utils::Result<std::vector<std::string>> font_list() const;

 private:
  std::shared_ptr<const system::FontList> fonts_;
};

}  // namespace service
