#include "service/terminal/terminal_service_dto.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

namespace service::json_forms {
namespace {

struct FieldSpec {
  std::string_view name;   // in messages, and the written key
  std::string_view key;    // the UI's key
  std::string_view alias;  // a second accepted key, or empty
  bool required;
};

using FieldReader = bool (*)(uj::Reader&, const uj::Event&, void* record, std::size_t index);

std::size_t find_field(std::span<const FieldSpec> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
  }
  return fields.size();
}

// The record rules of utils/json (duplicates refused, unknown keys skipped, the first missing
// required field in order reported, array form of exactly all fields) with two keys per field.
bool read_aliased(uj::Reader& reader, const uj::Event& first, std::string_view record_name,
                  std::span<const FieldSpec> fields, void* record, FieldReader read) {
  if (first.kind == uj::EventKind::begin_object) {
    std::array<bool, 8> seen{};
    for (;;) {
      uj::Event key = reader.next();
      if (key.kind == uj::EventKind::end_object) break;
      if (key.kind != uj::EventKind::key) return reader.ok() && reader.fail("key must be a string");
      const std::size_t index = find_field(fields, key.text);
      if (index < fields.size() && seen[index])
        return reader.fail(fmt::format("duplicate field `{}`", fields[index].name));
      uj::Event value = reader.next();
      if (!reader.ok()) return false;
      if (index == fields.size()) {
        if (!reader.skip(value)) return false;
        continue;
      }
      seen[index] = true;
      if (!read(reader, value, record, index)) return false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return reader.fail(fmt::format("missing field `{}`", fields[i].name));
    return true;
  }
  if (first.kind == uj::EventKind::begin_array) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      uj::Event value = reader.next();
      if (value.kind == uj::EventKind::end_array)
        return reader.fail(
            fmt::format("invalid length {}, expected struct {} with {} elements", i, record_name, fields.size()));
      if (!reader.ok()) return false;
      if (!read(reader, value, record, i)) return false;
    }
    uj::Event extra = reader.next();
    if (extra.kind == uj::EventKind::end_array) return true;
    if (!reader.ok()) return false;
    if (reader.options().long_array == uj::LongArray::trailing_characters)
      return reader.fail_at("trailing characters", extra.begin);
    std::size_t length = fields.size();
    for (;;) {
      ++length;
      if (!reader.skip(extra)) return false;
      extra = reader.next();
      if (extra.kind == uj::EventKind::end_array) break;
      if (!reader.ok()) return false;
    }
    return reader.fail(fmt::format("invalid length {}, expected fewer elements in array", length));
  }
  return reader.fail_type(first, fmt::format("struct {}", record_name));
}

constexpr std::array<FieldSpec, 3> kLocalFields{{
    {"channel_id", "channelId", "channel_id", true},
    {"session_id", "sessionId", "session_id", true},
    {"tty_size", "ttySize", "tty_size", true},
}};

constexpr std::array<FieldSpec, 5> kTelnetFields{{
    {"channel_id", "channelId", "channel_id", true},
    {"tty_size", "ttySize", "tty_size", true},
    {"session_id", "sessionId", "session_id", true},
    {"init_ssh_connect_dto", "init_ssh_connect_dto", "", false},
    {"proxyType", "proxyType", "", true},
}};

constexpr std::array<FieldSpec, 3> kDockerShellFields{{
    {"command", "command", "", true},
    {"connection_key", "connection_key", "connectionKey", true},
    {"container_id", "container_id", "containerId", true},
}};

using ProxyCodec = uj::Codec<module::RequestProxyType>;
using SshRequestCodec = uj::Codec<std::optional<module::InitSshConnectDto>>;

}  // namespace

bool InitConnectDtoCodec::read(uj::Reader& reader, const uj::Event& first, InitConnectDto& out) {
  return read_aliased(reader, first, "InitConnectDto", kLocalFields, &out,
                      [](uj::Reader& r, const uj::Event& e, void* record, std::size_t i) {
                        auto& dto = *static_cast<InitConnectDto*>(record);
                        switch (i) {
                          case 0: return uj::Codec<std::string>::read(r, e, dto.channel_id);
                          case 1: return uj::Codec<std::string>::read(r, e, dto.session_id);
                          default: return uj::Codec<module::TtySize>::read(r, e, dto.tty_size);
                        }
                      });
}

void InitConnectDtoCodec::write(uj::Writer& writer, const InitConnectDto& value) {
  writer.begin_object();
  writer.key("channel_id");
  writer.string(value.channel_id);
  writer.key("session_id");
  writer.string(value.session_id);
  writer.key("tty_size");
  uj::Codec<module::TtySize>::write(writer, value.tty_size);
  writer.end_object();
}

void InitConnectDtoCodec::debug(uj::DebugWriter& out, const InitConnectDto& value) {
  out.raw("InitConnectDto { channel_id: ");
  out.quoted(value.channel_id);
  out.raw(", session_id: ");
  out.quoted(value.session_id);
  out.raw(", tty_size: ");
  uj::debug_with<uj::Codec<module::TtySize>>(out, value.tty_size);
  out.raw(" }");
}

bool InitTelnetConnectDtoCodec::read(uj::Reader& reader, const uj::Event& first, InitTelnetConnectDto& out) {
  return read_aliased(reader, first, "InitTelnetConnectDto", kTelnetFields, &out,
                      [](uj::Reader& r, const uj::Event& e, void* record, std::size_t i) {
                        auto& dto = *static_cast<InitTelnetConnectDto*>(record);
                        switch (i) {
                          case 0: return uj::Codec<std::string>::read(r, e, dto.channel_id);
                          case 1: return uj::Codec<module::TtySize>::read(r, e, dto.tty_size);
                          case 2: return uj::Codec<std::string>::read(r, e, dto.session_id);
                          case 3: return SshRequestCodec::read(r, e, dto.init_ssh_connect_dto);
                          default: return ProxyCodec::read(r, e, dto.proxy_type);
                        }
                      });
}

void InitTelnetConnectDtoCodec::write(uj::Writer& writer, const InitTelnetConnectDto& value) {
  writer.begin_object();
  writer.key("channel_id");
  writer.string(value.channel_id);
  writer.key("tty_size");
  uj::Codec<module::TtySize>::write(writer, value.tty_size);
  writer.key("session_id");
  writer.string(value.session_id);
  writer.key("init_ssh_connect_dto");
  SshRequestCodec::write(writer, value.init_ssh_connect_dto);
  writer.key("proxyType");
  ProxyCodec::write(writer, value.proxy_type);
  writer.end_object();
}

void InitTelnetConnectDtoCodec::debug(uj::DebugWriter& out, const InitTelnetConnectDto& value) {
  out.raw("InitTelnetConnectDto { channel_id: ");
  out.quoted(value.channel_id);
  out.raw(", tty_size: ");
  uj::debug_with<uj::Codec<module::TtySize>>(out, value.tty_size);
  out.raw(", session_id: ");
  out.quoted(value.session_id);
  out.raw(", init_ssh_connect_dto: ");
  uj::debug_with<SshRequestCodec>(out, value.init_ssh_connect_dto);
  out.raw(", proxyType: ");
  uj::debug_with<ProxyCodec>(out, value.proxy_type);
  out.raw(" }");
}

bool InitDockerShellConnectDtoCodec::read(uj::Reader& reader, const uj::Event& first, InitDockerShellConnectDto& out) {
  return read_aliased(reader, first, "InitDockerShellConnectDto", kDockerShellFields, &out,
                      [](uj::Reader& r, const uj::Event& e, void* record, std::size_t i) {
                        auto& dto = *static_cast<InitDockerShellConnectDto*>(record);
                        switch (i) {
                          case 0: return uj::Codec<std::string>::read(r, e, dto.command);
                          case 1: return uj::Codec<std::string>::read(r, e, dto.connection_key);
                          default: return uj::Codec<std::string>::read(r, e, dto.container_id);
                        }
                      });
}

void InitDockerShellConnectDtoCodec::write(uj::Writer& writer, const InitDockerShellConnectDto& value) {
  writer.begin_object();
  writer.key("command");
  writer.string(value.command);
  writer.key("connection_key");
  writer.string(value.connection_key);
  writer.key("container_id");
  writer.string(value.container_id);
  writer.end_object();
}

void InitDockerShellConnectDtoCodec::debug(uj::DebugWriter& out, const InitDockerShellConnectDto& value) {
  out.raw("InitDockerShellConnectDto { command: ");
  out.quoted(value.command);
  out.raw(", connection_key: ");
  out.quoted(value.connection_key);
  out.raw(", container_id: ");
  out.quoted(value.container_id);
  out.raw(" }");
}

}  // namespace service::json_forms
