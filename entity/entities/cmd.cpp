#include "entity/entities/cmd.hpp"

namespace entity::entities::cmd {

utils::Result<std::vector<COption>> read_options(const Model& model) {
  if (!model.options) return std::vector<COption>();
  auto options = utils::json::from_value<std::vector<COption>>(*model.options);
  if (!options) return utils::fail(std::move(options.error()));
  return std::move(*options);
}

}  // namespace entity::entities::cmd
