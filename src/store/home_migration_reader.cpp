/*
 * Decodes a migration plan from its JSON text in one pass, with a hook reading the nested file
 * list from the same cursor.
 */
#include "store/home_migration_reader.h"

#include "json/record.h"

namespace kelbrin::store {

json::ReadResult<std::vector<MigrationFile>> migration_file_from_json(
    json::JsonTextCursor& cursor) {
  return json::read_record_list_text(cursor, migration_file_record());
}

json::ReadResult<HomeMigration> home_migration_from_json(std::string_view text) {
  json::JsonTextCursor cursor(text);
  const json::TextFieldHook hooks[] = {
      {"files",
       [](json::JsonTextCursor& c, void* record) -> json::ReadStatus {
         auto files = migration_file_from_json(c);
         if (!files) return std::unexpected(std::move(files).error());
         // The cast holds because this hook table is passed only together with a HomeMigration,
         // the plan below.
         static_cast<HomeMigration*>(record)->files = std::move(*files);
         return {};
       }},
  };
  HomeMigration plan;
  KELBRIN_READ_CHECK(json::read_record_text(cursor, home_migration_record(), plan, hooks));
  KELBRIN_READ_CHECK(cursor.finish());
  return plan;
}

}  // namespace kelbrin::store
