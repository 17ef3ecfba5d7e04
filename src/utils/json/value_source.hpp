#pragma once
// An already parsed nlohmann::ordered_json value as pull events, for values that arrive parsed:
// command arguments, stored JSON columns. Such values have no positions, so messages carry none.
//
// The value must outlive the source.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/events.hpp"

namespace utils::json {

class ValueSource final : public EventSource {
 public:
  explicit ValueSource(const nlohmann::ordered_json& value);

  Event next() override;
  Position position() const override { return {}; }

 private:
  struct Frame {
    const nlohmann::ordered_json* container;
    nlohmann::ordered_json::const_iterator it;
    std::size_t binary_index = 0;  // binary values are walked as arrays of bytes
    bool key_pending = true;       // objects: the next event is the key of *it
  };

  Event enter(const nlohmann::ordered_json& value);

  const nlohmann::ordered_json* root_;
  bool started_ = false;
  bool failed_ = false;
  std::vector<Frame> stack_;
};

}  // namespace utils::json
