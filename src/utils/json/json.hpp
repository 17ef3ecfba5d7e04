#pragma once
// Norvik's strict JSON records: one declaration per record type drives reading (from JSON text,
// from an ordered_json value, from any other EventSource), writing (compact text or ordered_json)
// and the debug form. See record.hpp for how to declare a record, kinds.hpp for custom kinds,
// events.hpp for adding a source.
//
//   #include "utils/json/json.hpp"
//   auto rec = utils::json::from_text<MyRecord>(text);      // std::expected<MyRecord, std::string>
//   auto n = utils::json::from_value<std::int32_t>(value);  // command arguments: no position
//   std::string text = utils::json::to_text(*rec);
//   std::string line = utils::json::debug_string(*rec);     // secrets masked
#include "utils/json/debug.hpp"
#include "utils/json/events.hpp"
#include "utils/json/kinds.hpp"
#include "utils/json/reader.hpp"
#include "utils/json/record.hpp"
#include "utils/json/text_source.hpp"
#include "utils/json/value_source.hpp"
#include "utils/json/writer.hpp"
