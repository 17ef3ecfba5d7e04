#include "module/dto/proxy_type_json.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "module/dto/ssh_param_json.hpp"

namespace module::json_forms::fields {

// One variant's fields, read like a record from the members beside "type".
struct ProxyFields {
  std::string host;
  std::uint16_t port = 0;
  std::optional<ProxyAuth> auth;
};

struct JumpHostIdFields {
  std::string jump_host_id;
};

}  // namespace module::json_forms::fields

namespace utils::json {
template <>
struct RecordTraits<module::json_forms::fields::ProxyFields> {
  static constexpr auto declaration() {
    using T = module::json_forms::fields::ProxyFields;
    return record("ProxyFields", field("host", &T::host), field("port", &T::port), field("auth", &T::auth));
  }
};
template <>
struct RecordTraits<module::json_forms::fields::JumpHostIdFields> {
  static constexpr auto declaration() {
    using T = module::json_forms::fields::JumpHostIdFields;
    return record("JumpHostIdParam", field("jumpHostId", &T::jump_host_id));
  }
};
}  // namespace utils::json

namespace module::json_forms {

using fields::JumpHostIdFields;
using fields::ProxyFields;

namespace {

using uj::Event;
using uj::EventKind;
using uj::Reader;

constexpr std::array<std::string_view, 4> kTags = {"direct", "socket", "http", "jumpHost"};

// Jump-host nesting of the record being read on this thread, so a chain stops at kMaxJumpHops
// however it is nested.
thread_local std::size_t g_jump_depth = 0;

struct DepthGuard {
  DepthGuard() { ++g_jump_depth; }
  ~DepthGuard() { --g_jump_depth; }
};

// Replays buffered members (or array elements) as events, keeping repeated keys: the payload's
// record reader then sees exactly what the object held, duplicates included.
class ReplaySource final : public uj::EventSource {
 public:
  struct Item {
    std::string key;
    nlohmann::ordered_json value;
  };
  ReplaySource(std::vector<Item> items, bool object) : items_(std::move(items)), object_(object) {}

  Event next() override {
    Event ev;
    switch (state_) {
      case State::start:
        state_ = State::items;
        ev.kind = object_ ? EventKind::begin_object : EventKind::begin_array;
        return ev;
      case State::items:
        for (;;) {
          if (current_) {
            Event inner = current_->next();
            if (inner.kind != EventKind::end_of_input) return inner;
            current_.reset();
            ++index_;
          }
          if (index_ >= items_.size()) {
            state_ = State::done;
            ev.kind = object_ ? EventKind::end_object : EventKind::end_array;
            return ev;
          }
          current_ = std::make_unique<uj::ValueSource>(items_[index_].value);
          if (object_) {
            ev.kind = EventKind::key;
            ev.text = items_[index_].key;
            return ev;
          }
        }
      case State::done:
        ev.kind = EventKind::end_of_input;
        return ev;
    }
    return ev;
  }
  uj::Position position() const override { return {}; }

 private:
  enum class State { start, items, done };
  std::vector<Item> items_;
  bool object_;
  State state_ = State::start;
  std::size_t index_ = 0;
  std::unique_ptr<uj::ValueSource> current_;
};

// Reads a T from replayed items with codec C; a failure is reported on the outer reader.
template <class T, class C = uj::Codec<T>>
bool read_replayed(Reader& outer, std::vector<ReplaySource::Item> items, bool object, T& out) {
  ReplaySource source(std::move(items), object);
  Reader inner(source, outer.options());
  if (uj::read<T, C>(inner, out)) return true;
  return outer.fail(inner.error());
}

// The first event of a buffered value, for "invalid type" texts.
Event first_event_of(const nlohmann::ordered_json& value, uj::ValueSource& source) {
  (void)value;
  return source.next();
}

// Resolves the tag to a variant index, or fails.
bool read_tag(Reader& reader, const nlohmann::ordered_json& tag, TagRule rule, std::size_t& index) {
  uj::ValueSource source(tag);
  Event ev = first_event_of(tag, source);
  if (ev.kind == EventKind::string) {
    for (std::size_t i = 0; i < kTags.size(); ++i) {
      if (ev.text == kTags[i]) {
        index = i;
        return true;
      }
    }
    return reader.fail(fmt::format("unknown variant `{}`, expected one of `direct`, `socket`, `http`, `jumpHost`",
                                   ev.text));
  }
  if (rule == TagRule::names_or_index && ev.kind == EventKind::unsigned_integer) {
    if (ev.unsigned_integer < kTags.size()) {
      index = static_cast<std::size_t>(ev.unsigned_integer);
      return true;
    }
    return reader.fail_value(ev, "variant index 0 <= i < 4");
  }
  return reader.fail_type(ev, "variant identifier");
}

constexpr std::string_view kVariantNames[] = {"None", "Socks5", "Http", "JumpHost"};

// Reads the variant `index` of a ProxyType whose payload for jump hosts is read by `read_jump`.
template <class P, class ReadJump>
bool read_variant(Reader& reader, std::size_t index, std::vector<ReplaySource::Item> rest, bool object, P& out,
                  std::size_t jump_fields, std::string_view jump_record, ReadJump read_jump) {
  auto wrong_length = [&](std::size_t n, std::string_view expected) {
    return reader.fail(fmt::format("invalid length {}, expected {}", n, expected));
  };
  switch (index) {
    case 0:
      if (!object && !rest.empty()) return wrong_length(rest.size(), "struct variant ProxyType::None with 0 elements");
      out = ProxyNone{};
      return true;
    case 1:
    case 2: {
      if (!object && rest.size() != 3)
        return wrong_length(rest.size(), fmt::format("struct variant ProxyType::{} with 3 elements", kVariantNames[index]));
      ProxyFields fields;
      if (!read_replayed(reader, std::move(rest), object, fields)) return false;
      if (index == 1)
        out = ProxySocks5{std::move(fields.host), fields.port, std::move(fields.auth)};
      else
        out = ProxyHttp{std::move(fields.host), fields.port, std::move(fields.auth)};
      return true;
    }
    default:
      if (!object && rest.size() != jump_fields)
        return wrong_length(rest.size(), fmt::format("struct {} with {} element{}", jump_record, jump_fields,
                                                     jump_fields == 1 ? "" : "s"));
      if (g_jump_depth >= kMaxJumpHops) return reader.fail(std::string(kJumpChainTooLongText));
      DepthGuard guard;
      return read_jump(std::move(rest), object);
  }
}

// Buffers the object or array, finds the tag and hands the rest to read_variant.
template <class P, class ReadJump>
bool read_proxy_type(Reader& reader, const Event& first, TagRule rule, P& out, std::size_t jump_fields,
                     std::string_view jump_record, ReadJump read_jump) {
  std::vector<ReplaySource::Item> rest;
  std::optional<nlohmann::ordered_json> tag;
  if (first.kind == EventKind::begin_object) {
    for (;;) {
      Event key = reader.next();
      if (key.kind == EventKind::end_object) break;
      if (key.kind != EventKind::key) return reader.ok() && reader.fail("key must be a string");
      std::string name(key.text);
      Event value = reader.next();
      if (!reader.ok()) return false;
      nlohmann::ordered_json tree;
      if (!reader.read_tree(value, tree)) return false;
      if (name == "type") {
        if (tag) return reader.fail("duplicate field `type`");
        tag = std::move(tree);
      } else {
        rest.push_back({std::move(name), std::move(tree)});
      }
    }
    if (!tag) return reader.fail("missing field `type`");
    std::size_t index = 0;
    if (!read_tag(reader, *tag, rule, index)) return false;
    return read_variant(reader, index, std::move(rest), true, out, jump_fields, jump_record, read_jump);
  }
  if (first.kind == EventKind::begin_array) {
    bool have_tag = false;
    for (;;) {
      Event element = reader.next();
      if (element.kind == EventKind::end_array) break;
      if (!reader.ok()) return false;
      nlohmann::ordered_json tree;
      if (!reader.read_tree(element, tree)) return false;
      if (!have_tag) {
        tag = std::move(tree);
        have_tag = true;
      } else {
        rest.push_back({std::string(), std::move(tree)});
      }
    }
    if (!tag) return reader.fail("invalid length 0, expected tuple variant ProxyType");
    std::size_t index = 0;
    if (!read_tag(reader, *tag, rule, index)) return false;
    return read_variant(reader, index, std::move(rest), false, out, jump_fields, jump_record, read_jump);
  }
  return reader.fail_type(first, "internally tagged enum ProxyType");
}

void write_auth(uj::Writer& writer, const std::optional<ProxyAuth>& auth) {
  if (!auth) return;
  writer.key("auth");
  writer.begin_object();
  writer.key("username");
  writer.string(auth->username);
  writer.key("password");
  writer.string(auth->password);
  writer.end_object();
}

// Writes the variants that every form shares; false for a jump host.
template <class P>
bool write_plain(uj::Writer& writer, const P& value) {
  if (std::holds_alternative<ProxyNone>(value)) {
    writer.key("type");
    writer.string("direct");
    return true;
  }
  auto write_proxy = [&](std::string_view tag, const auto& p) {
    writer.key("type");
    writer.string(tag);
    writer.key("host");
    writer.string(p.host);
    writer.key("port");
    writer.unsigned_integer(p.port);
    write_auth(writer, p.auth);
  };
  if (auto* s = std::get_if<ProxySocks5>(&value)) {
    write_proxy("socket", *s);
    return true;
  }
  if (auto* h = std::get_if<ProxyHttp>(&value)) {
    write_proxy("http", *h);
    return true;
  }
  return false;
}

template <class P, class DebugJump>
void debug_proxy(uj::DebugWriter& out, const P& value, DebugJump debug_jump) {
  if (std::holds_alternative<ProxyNone>(value)) {
    out.raw("None");
    return;
  }
  auto show = [&](std::string_view name, const auto& p) {
    out.raw(name);
    out.raw(" { host: ");
    out.quoted(p.host);
    out.raw(", port: ");
    out.unsigned_integer(p.port);
    out.raw(", auth: ");
    uj::debug_with<uj::Codec<std::optional<ProxyAuth>>>(out, p.auth);
    out.raw(" }");
  };
  if (auto* s = std::get_if<ProxySocks5>(&value)) return show("Socks5", *s);
  if (auto* h = std::get_if<ProxyHttp>(&value)) return show("Http", *h);
  out.raw("JumpHost(");
  debug_jump(out, value);
  out.raw(")");
}

}  // namespace

// ---- request form

template <TagRule Rule>
bool RequestProxyTypeCodec<Rule>::read(uj::Reader& reader, const uj::Event& first, RequestProxyType& out) {
  return read_proxy_type(reader, first, Rule, out, 9, "JumpHostParam",
                         [&](std::vector<ReplaySource::Item> rest, bool object) {
                           JumpHostParam param;
                           if (!read_replayed(reader, std::move(rest), object, param)) return false;
                           out = ProxyJumpHost<Box<JumpHostParam>>{Box<JumpHostParam>(std::move(param))};
                           return true;
                         });
}

template <TagRule Rule>
void RequestProxyTypeCodec<Rule>::write(uj::Writer& writer, const RequestProxyType& value) {
  writer.begin_object();
  if (!write_plain(writer, value)) {
    const auto& jump = *std::get<ProxyJumpHost<Box<JumpHostParam>>>(value).param;
    writer.key("type");
    writer.string("jumpHost");
    // The payload's members stand beside the tag.
    nlohmann::ordered_json fields = uj::to_value(jump);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      writer.key(it.key());
      writer.value(it.value());
    }
  }
  writer.end_object();
}

template <TagRule Rule>
void RequestProxyTypeCodec<Rule>::debug(uj::DebugWriter& out, const RequestProxyType& value) {
  debug_proxy(out, value, [](uj::DebugWriter& o, const RequestProxyType& v) {
    uj::debug_with<uj::Codec<JumpHostParam>>(o, *std::get<ProxyJumpHost<Box<JumpHostParam>>>(v).param);
  });
}

template struct RequestProxyTypeCodec<TagRule::names_only>;
template struct RequestProxyTypeCodec<TagRule::names_or_index>;

// ---- stored form

bool StoredProxyTypeCodec::read(uj::Reader& reader, const uj::Event& first, StoredProxyType& out) {
  return read_proxy_type(reader, first, TagRule::names_only, out, 1, "JumpHostIdParam",
                         [&](std::vector<ReplaySource::Item> rest, bool object) {
                           JumpHostIdParam param;
                           if (!read_replayed<JumpHostIdParam, JumpHostIdParamCodec>(reader, std::move(rest), object,
                                                                                     param))
                             return false;
                           out = ProxyJumpHost<JumpHostIdParam>{std::move(param)};
                           return true;
                         });
}

void StoredProxyTypeCodec::write(uj::Writer& writer, const StoredProxyType& value) {
  writer.begin_object();
  if (!write_plain(writer, value)) {
    writer.key("type");
    writer.string("jumpHost");
    writer.key("jumpHostId");
    writer.string(std::get<ProxyJumpHost<JumpHostIdParam>>(value).param.jump_host_id);
  }
  writer.end_object();
}

void StoredProxyTypeCodec::debug(uj::DebugWriter& out, const StoredProxyType& value) {
  debug_proxy(out, value, [](uj::DebugWriter& o, const StoredProxyType& v) {
    JumpHostIdParamCodec::debug(o, std::get<ProxyJumpHost<JumpHostIdParam>>(v).param);
  });
}

// ---- resolved form

bool ResolvedProxyTypeCodec::read(uj::Reader& reader, const uj::Event& first, ResolvedProxyType&) {
  return reader.fail_type(first, "no JSON form of resolved connect parameters");
}

void ResolvedProxyTypeCodec::write(uj::Writer& writer, const ResolvedProxyType& value) {
  // No JSON form exists; the debug text keeps a stray write readable and free of secrets.
  std::string shown;
  uj::DebugWriter out(shown);
  debug(out, value);
  writer.string(shown);
}

void ResolvedProxyTypeCodec::debug(uj::DebugWriter& out, const ResolvedProxyType& value) {
  debug_proxy(out, value, [](uj::DebugWriter& o, const ResolvedProxyType& v) {
    uj::debug_with<uj::Codec<SshParam>>(o, *std::get<ProxyJumpHost<Box<SshParam>>>(v).param);
  });
}

// ---- JumpHostIdParam: JSON key "jumpHostId", debug field jump_host_id

bool JumpHostIdParamCodec::read(uj::Reader& reader, const uj::Event& first, JumpHostIdParam& out) {
  if (first.kind == EventKind::begin_array) {
    // The record reader would say "1 elements"; the array has exactly one member.
    std::vector<ReplaySource::Item> items;
    for (;;) {
      Event element = reader.next();
      if (element.kind == EventKind::end_array) break;
      if (!reader.ok()) return false;
      nlohmann::ordered_json tree;
      if (!reader.read_tree(element, tree)) return false;
      items.push_back({std::string(), std::move(tree)});
    }
    if (items.size() != 1)
      return reader.fail(fmt::format("invalid length {}, expected struct JumpHostIdParam with 1 element", items.size()));
    JumpHostIdFields fields;
    if (!read_replayed(reader, std::move(items), false, fields)) return false;
    out.jump_host_id = std::move(fields.jump_host_id);
    return true;
  }
  JumpHostIdFields fields;
  if (!uj::Codec<JumpHostIdFields>::read(reader, first, fields)) return false;
  out.jump_host_id = std::move(fields.jump_host_id);
  return true;
}

void JumpHostIdParamCodec::write(uj::Writer& writer, const JumpHostIdParam& value) {
  writer.begin_object();
  writer.key("jumpHostId");
  writer.string(value.jump_host_id);
  writer.end_object();
}

void JumpHostIdParamCodec::debug(uj::DebugWriter& out, const JumpHostIdParam& value) {
  out.raw("JumpHostIdParam { jump_host_id: ");
  out.quoted(value.jump_host_id);
  out.raw(" }");
}

}  // namespace module::json_forms

namespace module {

std::string stored_proxy_type_to_json(const StoredProxyType& value) { return utils::json::to_text(value); }

std::expected<StoredProxyType, std::string> stored_proxy_type_from_json(const nlohmann::ordered_json& value) {
  return utils::json::from_value<StoredProxyType>(value);
}

std::expected<RequestProxyType, std::string> request_proxy_type_from_json(const nlohmann::ordered_json& value) {
  return utils::json::from_value<RequestProxyType>(value);
}

std::string debug_string(const StoredProxyType& value) { return utils::json::debug_string(value); }
std::string debug_string(const RequestProxyType& value) { return utils::json::debug_string(value); }
std::string debug_string(const ResolvedProxyType& value) { return utils::json::debug_string(value); }

}  // namespace module
