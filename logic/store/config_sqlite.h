// The per-user key-value store of the logic (device identifier, protected
// access token, token expiry, user id, values the client keeps through the
// logic): one table "config" of keys and byte values, schema version 1.
// Values are any bytes; they read back exactly as written. Used by one thread
// at a time, like every store.
#pragma once

#include <map>
#include <string>

#include "logic/store/store_sqlite.h"

namespace logic {

class ConfigSqlite : public StoreSqlite {
 public:
  ConfigSqlite() : StoreSqlite(1) {}

  // Any positive version opens unchanged; 0 (none written) fails.
  bool upgrade(int32_t found_version) override;
  bool needs_create() override;
  bool create_schema() override;
  bool clear_all() override;

  // Inserts or updates one key; an empty key fails.
  bool set_value(const std::string& key, const std::string& value);
  // Every row into `out` (rows read before a failure stay there).
  bool load_all(std::map<std::string, std::string>& out);
};

}  // namespace logic
