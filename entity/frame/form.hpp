#pragma once
// The editable form: the write side of a record. One slot per field, each set (to be written),
// unchanged (as read from the database) or not set (holds nothing; an insert leaves the column to
// its default, an update leaves it alone). Setting an optional field to std::nullopt is "set to
// null" and writes NULL, which is not the same as leaving the slot not set.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "entity/frame/table.hpp"
#include "entity/frame/value.hpp"

namespace entity {

enum class SlotState : std::uint8_t {
  NotSet,
  Unchanged,
  Set,
};

// A slot as get() and take() give it: its state and its generic value (the null of its kind when
// the slot is not set; code only asks slots it has set or that came from a record).
struct Slot {
  SlotState state;
  Value value;
  bool operator==(const Slot&) const = default;
};

template <Model M>
class EditableForm {
 public:
  static constexpr std::size_t size = Info<M>::size;

  // Every slot not set.
  static EditableForm new_form() { return EditableForm(M{}, SlotState::NotSet); }
  // Every slot unchanged, holding the record's values.
  static EditableForm from_record(M record) { return EditableForm(std::move(record), SlotState::Unchanged); }

  // The slot becomes set with this value.
  template <FieldType T, class U>
  requires std::assignable_from<T&, U&&> EditableForm& set(T M::*member, U&& value) {
    values_.*member = std::forward<U>(value);
    states_[Info<M>::index_of(member)] = SlotState::Set;
    return *this;
  }

  template <FieldType T>
  Slot get(T M::*member) const {
    const std::size_t index = Info<M>::index_of(member);
    if (states_[index] == SlotState::NotSet) return Slot{SlotState::NotSet, Value::null(kind_of_v<T>)};
    return Slot{states_[index], Value::of(values_.*member)};
  }

  // The slot's state and value; the slot is left not set.
  template <FieldType T>
  Slot take(T M::*member) {
    const std::size_t index = Info<M>::index_of(member);
    const SlotState state = std::exchange(states_[index], SlotState::NotSet);
    if (state == SlotState::NotSet) return Slot{state, Value::null(kind_of_v<T>)};
    Slot slot{state, Value::of(std::move(values_.*member))};
    values_.*member = T{};
    return slot;
  }

  // A set or unchanged slot becomes set; a slot that is not set stays so.
  template <FieldType T>
  EditableForm& mark_as_set(T M::*member) {
    SlotState& state = states_[Info<M>::index_of(member)];
    if (state != SlotState::NotSet) state = SlotState::Set;
    return *this;
  }
  // mark_as_set on every member, in declaration order (what a synchronisation merge does).
  EditableForm& mark_all_as_set() {
    for (auto& state : states_)
      if (state != SlotState::NotSet) state = SlotState::Set;
    return *this;
  }

  template <FieldType T>
  SlotState state(T M::*member) const {
    return states_[Info<M>::index_of(member)];
  }
  SlotState state_at(std::size_t index) const { return states_[index]; }
  const std::array<SlotState, size>& states() const noexcept { return states_; }

  // The values behind the slots; a slot that is not set holds its type's default.
  const M& values() const noexcept { return values_; }

  bool operator==(const EditableForm&) const = default;

 private:
  EditableForm(M values, SlotState state) : values_(std::move(values)) { states_.fill(state); }

  M values_;
  std::array<SlotState, size> states_{};
};

// The field's generic value of a record.
template <Model M, FieldType T>
Value record_field(const M& record, T M::*member) {
  return Value::of(record.*member);
}

}  // namespace entity
