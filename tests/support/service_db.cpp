#include "support/service_db.hpp"

#include <utility>

namespace test_support {

ServiceDb::ServiceDb()
    : files_(MigratedDb::create()),
      database_(std::make_unique<utils::sqlite::Database>(files_->take_connection())),
      services_(service::db::Handle(*database_)) {}

ServiceDb::ServiceDb(utils::sqlite::Connection connection)
    : database_(std::make_unique<utils::sqlite::Database>(std::move(connection))),
      services_(service::db::Handle(*database_)) {}

}  // namespace test_support
