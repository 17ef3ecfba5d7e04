/*
 * Appends debug text straight to the caller's string behind out_, so a log line grows in place.
 */
#include "utils/json/debug.hpp"

#include <cmath>

#include <fmt/format.h>

#include "utils/json/reader.hpp"

namespace utils::json {

void DebugWriter::quoted(std::string_view text) { append_quoted(out_, text); }

void DebugWriter::integer(std::int64_t value) { fmt::format_to(std::back_inserter(out_), "{}", value); }

void DebugWriter::unsigned_integer(std::uint64_t value) { fmt::format_to(std::back_inserter(out_), "{}", value); }

void DebugWriter::floating(double value) {
  // JSON has no number form for NaN and the infinities, so they are spelled here and append_double
  // gets finite values only.
  if (std::isnan(value))
    out_ += "NaN";
  else if (std::isinf(value))
    out_ += value < 0 ? "-inf" : "inf";
  else
    append_double(out_, value);
}

}  // namespace utils::json
