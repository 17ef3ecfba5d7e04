#include "core/docker/reply.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/http_text.hpp"
#include "utils/json/json.hpp"

namespace core::docker {

std::string status_text(unsigned code) {
  return fmt::format("{} {}", code, utils::http::reason_phrase(static_cast<int>(code), "<unknown status code>"));
}

std::optional<std::string> demultiplex(std::string_view body, bool declared, bool may_be_cut) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 8) return (declared || may_be_cut) ? std::optional(out) : std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[at + i]); };
    if (byte(0) > 2 || byte(1) != 0 || byte(2) != 0 || byte(3) != 0) return std::nullopt;
    std::uint32_t length = (std::uint32_t{byte(4)} << 24) | (std::uint32_t{byte(5)} << 16) |
                           (std::uint32_t{byte(6)} << 8) | std::uint32_t{byte(7)};
    at += 8;
    if (body.size() - at < length) {
      if (!declared && !may_be_cut) return std::nullopt;
      out.append(body.substr(at));
      return out;
    }
    out.append(body.substr(at, length));
    at += length;
  }
  return out;
}

std::string log_text(std::string_view body, std::string_view content_type, bool may_be_cut) {
  const bool declared = content_type.find("application/vnd.docker.multiplexed-stream") != std::string_view::npos;
  auto payload = demultiplex(body, declared, may_be_cut);
  return utils::http::decode_body_text(payload ? std::string_view(*payload) : body, content_type);
}

utils::Result<void> pull_outcome(std::string_view body) {
  while (!body.empty()) {
    auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    auto value = utils::json::from_text<nlohmann::ordered_json>(line);
    if (!value || !value->is_object()) continue;
    if (auto it = value->find("error"); it != value->end() && it->is_string()) return utils::fail(it->get<std::string>());
    if (auto it = value->find("errorDetail"); it != value->end() && it->is_object()) {
      if (auto m = it->find("message"); m != it->end() && m->is_string()) return utils::fail(m->get<std::string>());
    }
  }
  return {};
}

}  // namespace core::docker
