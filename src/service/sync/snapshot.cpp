#include "service/sync/snapshot.hpp"

#include "utils/aes_utils.hpp"

namespace service::sync {

TemData seal(const Snapshot& snapshot, std::string_view sync_key, std::string version) {
  TemData envelope;
  envelope.ciphertext = utils::aes_encrypt(sync_key, utils::json::to_text(snapshot.secret));
  envelope.base_data = utils::json::to_text(snapshot.plain);
  envelope.tem_version = TemVersion::V1;
  envelope.os_type = std::string(kSnapshotOsType);
  envelope.version = std::move(version);
  return envelope;
}

std::string envelope_debug_form(const TemData& envelope) {
  std::string out;
  utils::json::DebugWriter writer(out);
  auto optional_text = [&](const std::optional<std::string>& value) {
    if (!value) return writer.raw("None");
    writer.raw("Some(");
    writer.quoted(*value);
    writer.raw(")");
  };
  writer.raw("TemData { base_data: ");
  optional_text(envelope.base_data);
  writer.raw(", ciphertext: ");
  optional_text(envelope.ciphertext);
  writer.raw(", tem_version: V1, os_type: ");
  writer.quoted(envelope.os_type);
  writer.raw(", version: ");
  writer.quoted(envelope.version);
  writer.raw(" }");
  return out;
}

std::string envelope_text(const TemData& envelope) { return utils::json::to_text(envelope); }

utils::Result<TemData> read_envelope(std::string_view text) {
  auto envelope = utils::json::from_text<TemData>(text);
  if (!envelope) return utils::fail(std::move(envelope.error()));
  return std::move(*envelope);
}

utils::Result<SyncData> read_plain(std::string_view base_data) {
  auto plain = utils::json::from_text<SyncData>(base_data);
  if (!plain) return utils::fail(std::move(plain.error()));
  return std::move(*plain);
}

utils::Result<SyncEncryptionData> open_secret(std::string_view sync_key, std::string_view ciphertext) {
  auto text = utils::aes_decrypt_text(sync_key, ciphertext);
  if (!text) return utils::fail(std::string(kSyncDataFormatError));
  auto secret = utils::json::from_text<SyncEncryptionData>(*text);
  if (!secret) return utils::fail(std::string(kSyncDataFormatError));
  return std::move(*secret);
}

}  // namespace service::sync
