#pragma once
// The process-wide database handle: `local.db` in the application home, opened once at start-up,
// stored once, read by every service, closed once at exit.
#include <filesystem>
#include <memory>

#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace service {

// Opens (creating when missing) `<home>/local.db` with the settings the rest of the program relies
// on: foreign keys enforced, case-sensitive LIKE, a 5 s busy time-out, SQLite's defaults
// otherwise. Every failure is meant to be fatal to start-up.
utils::Result<std::unique_ptr<utils::sqlite::Database>> open_database(const std::filesystem::path& home);

// Stores the handle for the rest of the process. Fails with "数据库已经初始化过了" when a handle
// is already stored (or being stored at the same moment).
utils::Result<void> set_db(std::unique_ptr<utils::sqlite::Database> db);

// The stored handle; takes no lock. Throws utils::Error("数据库未初始化") when nothing is stored,
// which the command dispatcher answers as a rejection with that text.
utils::sqlite::Database& get_db();

// Closes the stored handle, waiting for a statement or transaction in progress to hand the
// connection back. Nothing stored: success. Already closed: "Disconnected".
utils::Result<void> close_db();

// Tests only: empties the cell (destroying the stored handle) so one process can run several
// start-ups. Nothing may be using the handle.
void reset_db_for_tests();

}  // namespace service
