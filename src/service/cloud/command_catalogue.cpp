#include "service/cloud/command_catalogue.hpp"

#include <future>

#include "service/cloud/cloud_request.hpp"
#include "utils/app_handle.hpp"
#include "utils/http_text.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace service::server_service {

namespace {
using Json = nlohmann::ordered_json;

utils::Result<void> bind_optional(utils::sqlite::Statement& stmt, int index, const std::optional<std::string>& value) {
  return value ? stmt.bind_text(index, *value) : stmt.bind_null(index);
}

utils::Result<void> run(utils::sqlite::Statement& stmt) {
  auto done = stmt.run();
  stmt.reset();
  stmt.clear_bindings();
  return done;
}
}  // namespace

utils::Result<std::shared_ptr<store::Store>> open_app_data_store() {
  if (!utils::app_handle_cell().get()) return utils::fail(std::string(kNoAppHandle));
  auto path = store::app_store_path();
  if (!path) return utils::fail("Failed to get store: " + path.error().message);
  auto opened = store::app_store();
  if (!opened) return utils::fail("Failed to get store: no store file");
  return opened;
}

std::string get_cmd_version(const store::Store& store) {
  auto value = store.get(std::string(kCmdVersionKey));
  if (!value || !value->is_string()) return "V0";
  return value->get<std::string>();
}

void set_cmd_version(store::Store& store, const std::string& version) {
  store.set(std::string(kCmdVersionKey), Json(version));
}

utils::Result<CatalogueWriter> CatalogueWriter::prepare(utils::sqlite::Transaction& tx) {
  CatalogueWriter w;
  auto& c = tx.connection();
  auto prepare_one = [&c](utils::sqlite::Statement& into, std::string_view sql) -> utils::Result<void> {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    into = std::move(*stmt);
    return {};
  };
  // `IS ?2` matches a NULL parent for a top-level entry and the parent's path for a sub-command.
  for (auto [into, sql] : {std::pair{&w.find_, "SELECT id FROM cmd WHERE cmd = ?1 AND p_cmd IS ?2 LIMIT 1"},
                           std::pair{&w.delete_id_, "DELETE FROM cmd WHERE id = ?1"},
                           std::pair{&w.delete_children_, "DELETE FROM cmd WHERE p_cmd = ?1"},
                           std::pair{&w.delete_same_, "DELETE FROM cmd WHERE cmd = ?1 AND p_cmd = ?2"},
                           std::pair{&w.insert_, "INSERT INTO cmd (id, p_cmd, desc, cmd, options) VALUES (?1, ?2, ?3, ?4, ?5)"}}) {
    if (auto ok = prepare_one(*into, sql); !ok) return std::unexpected(std::move(ok.error()));
  }
  return w;
}

utils::Result<void> CatalogueWriter::store_catalogue_entry(const module::cloud::CommandData& entry,
                                                           const std::optional<std::string>& parent_path) {
  std::string id;
  try {
    id = utils::new_uuid_v4();
  } catch (const utils::Error& error) {
    return std::unexpected(error);
  }
  // Rows link to their parent by the parent's full path ("git remote"), not by its word or id.
  const std::string path = parent_path ? *parent_path + " " + entry.cmd : entry.cmd;

  std::optional<std::string> found;
  {
    if (auto b = find_.bind_text(1, entry.cmd); !b) return b;
    if (auto b = bind_optional(find_, 2, parent_path); !b) return b;
    auto row = find_.step();
    if (row && *row) found = find_.column_text(0);
    find_.reset();
    find_.clear_bindings();
    if (!row) return std::unexpected(std::move(row.error()));
  }
  if (found) {
    if (auto b = delete_id_.bind_text(1, *found); !b) return b;
    if (auto done = run(delete_id_); !done) return done;
    if (!parent_path) {
      // A replaced command takes its stored second level with it.
      if (auto b = delete_children_.bind_text(1, entry.cmd); !b) return b;
      if (auto done = run(delete_children_); !done) return done;
    } else {
      // A replaced sub-command removes the rows named like it below its own path; deeper stale
      // rows stay, as the catalogue's writer has always done.
      if (auto b = delete_same_.bind_text(1, entry.cmd); !b) return b;
      if (auto b = delete_same_.bind_text(2, path); !b) return b;
      if (auto done = run(delete_same_); !done) return done;
    }
  }

  std::optional<std::string> options;
  if (!entry.options.empty()) {
    Json list = Json::array();
    for (const auto& option : entry.options) {
      list.push_back(Json{{"names", option.names},
                          {"desc", option.desc},
                          {"defaultValue", option.default_value ? Json(*option.default_value) : Json()}});
    }
    options = list.dump();
  }
  if (auto b = insert_.bind_text(1, id); !b) return b;
  if (auto b = bind_optional(insert_, 2, parent_path); !b) return b;
  if (auto b = insert_.bind_text(3, entry.desc); !b) return b;
  if (auto b = insert_.bind_text(4, entry.cmd); !b) return b;
  if (auto b = bind_optional(insert_, 5, options); !b) return b;
  if (auto done = run(insert_); !done) return done;

  for (const auto& sub : entry.sub_cmd) {
    if (auto done = store_catalogue_entry(sub, path); !done) return done;
  }
  return {};
}

CommandCatalogue::CommandCatalogue(db::Handle db, CloudConfig cloud, core::http::HttpDriver& driver,
                                   StoreOpener open_store)
    : db_(db), cloud_(std::move(cloud)), driver_(driver), open_store_(std::move(open_store)) {}

utils::Result<void> CommandCatalogue::cmd_version_check() const {
  auto store = open_store_();
  if (!store) return std::unexpected(std::move(store.error()));
  if ((*store)->has(std::string(kCmdVersionKey))) return {};
  set_cmd_version(**store, "V0");
  if (auto saved = (*store)->flush(); !saved) return utils::fail("Failed to save store: " + saved.error().message);
  return {};
}

utils::Result<void> CommandCatalogue::refresh_command_catalogue() const {
  auto store = open_store_();
  if (!store) return std::unexpected(std::move(store.error()));
  auto database = db_.get();
  if (!database) return std::unexpected(std::move(database.error()));
  {
    auto lease = (*database)->acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    auto count = (**lease).prepare("SELECT COUNT(*) FROM cmd");
    if (!count) return std::unexpected(std::move(count.error()));
    auto stepped = count->step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    // An empty table asks for the whole catalogue.
    if (count->column_int64(0) == 0) set_cmd_version(**store, "V0");
  }
  const std::string version = get_cmd_version(**store);
  utils::log::write(kServiceLogTarget, utils::log::Level::Info, "cmd_version " + version);

  // No token; a status outside 200–299 ends the refresh as a success, unread.
  CloudRequest request{.method = CloudRequest::Method::get, .path = "/api/cmd", .query = {{"version", version}},
                       .total_ms = cloud_.startup_ms, .status_check = true};
  auto promise = std::make_shared<std::promise<core::http::HttpResult>>();
  auto reply_future = promise->get_future();
  driver_.submit(make_http_request(cloud_, request),
                 [promise](core::http::HttpResult reply) { promise->set_value(std::move(reply)); });
  auto reply = reply_future.get();
  if (!reply) {
    if (reply.error().kind == core::http::HttpError::Kind::status) return {};
    return utils::fail(reply.error().text);
  }
  const std::string text = utils::http::decode_body_text(reply->body, reply->content_type);
  auto data = read_envelope<module::cloud::CommandResponse>(text);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return utils::fail(std::string(kCatalogueNoData));
  return write_catalogue(**data, **store);
}

utils::Result<void> CommandCatalogue::write_catalogue(const module::cloud::CommandResponse& reply,
                                                      store::Store& store) const {
  auto committed = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
    auto writer = CatalogueWriter::prepare(tx);
    if (!writer) return std::unexpected(std::move(writer.error()));
    for (const auto& entry : reply.data) {
      if (auto done = writer->store_catalogue_entry(entry, std::nullopt); !done) return done;
    }
    return {};
  });
  if (!committed) return committed;
  // Only a committed catalogue moves the version on.
  set_cmd_version(store, reply.version);
  return {};
}

}  // namespace service::server_service
