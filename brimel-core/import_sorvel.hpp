#pragma once
// Copies the notes of the application database (brimel_entries, brimel_links) into
// a vault. The application database is only read.
#include <cstddef>
#include <string>
#include <vector>

#include "brimel-core/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace brimel {
class Vault;
}

namespace brimel::import_sorvel {

struct ImportReport {
  size_t imported = 0;    // new note files
  size_t updated = 0;     // older note files overwritten
  size_t skipped = 0;     // the vault's file is as new or newer, or unreadable
  size_t link_count = 0;  // links written into the vault index
  std::vector<std::string> errors;
};

// Fails only when the database cannot be opened or its entries cannot be queried;
// every other problem is listed in the report's errors.
Result<ImportReport> import_sorvel_db(const std::string& db_path, Vault& vault);

// The second phase: the application's links between notes that the vault now holds.
void import_brimel_links(vs::sqlite::Connection& app, Vault& vault, ImportReport& report);

}  // namespace brimel::import_sorvel
