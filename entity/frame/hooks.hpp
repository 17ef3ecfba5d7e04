#pragma once
// Hooks: code a table runs after a save that returns the stored record, or after a delete through
// an editable form that removed a row. A table declares them in its own namespace,
//   Model after_save(Model model, bool insert);
//   const entity::EditableForm<Model>& after_delete(const entity::EditableForm<Model>& form);
// and the frame finds them there. Plain statements, failed writes and deletes that removed nothing
// run no hook.
#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "entity/frame/form.hpp"
#include "entity/frame/json.hpp"
#include "entity/frame/notifier.hpp"
#include "entity/frame/table.hpp"
#include "utils/log.hpp"

namespace entity {

template <class M>
concept HasAfterSave = Model<M> && requires(M record) {
  { after_save(std::move(record), true) } -> std::same_as<M>;
};
template <class M>
concept HasAfterDelete = Model<M> && requires(const EditableForm<M>& form) {
  after_delete(form);
};

namespace hooks {

// "entity::entities::<table>": the log target of a table's hooks.
template <Model M>
const std::string& target() {
  static const std::string name = "entity::entities::" + std::string(Info<M>::table);
  return name;
}

void log_after_save(const std::string& target, bool insert, const std::string& debug_form);
void log_after_delete(const std::string& target);

// The common hook: one Info line (built only when someone receives it), one notification, the
// record back unchanged. Never fails.
template <Model M>
M logged_after_save(M record, bool insert) {
  if (utils::log::enabled(target<M>(), utils::log::Level::Info))
    log_after_save(target<M>(), insert, debug_form(record));
  notify_data_changed();
  return record;
}

template <Model M>
const EditableForm<M>& logged_after_delete(const EditableForm<M>& form) {
  if (utils::log::enabled(target<M>(), utils::log::Level::Info)) log_after_delete(target<M>());
  notify_data_changed();
  return form;
}

}  // namespace hooks
}  // namespace entity
