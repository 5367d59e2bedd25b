// The table catalogue as the application sees it: which user tables exist, their names by
// prefix, deleting and renaming tables, and where a table's data file lives.
//
// Reached through QuarnelEngine::Scheme(); it lives as long as its engine. Safe from any
// thread. Calls read the catalogue file and may block on other catalogue work; RenameTable
// waits while transactions still use the source table. Failures raise QuarnelException.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

class Scheme {
 public:
  // Whether a table of that name is in the catalogue (open or not); never creates one.
  virtual bool IfUserTableExists(std::string_view userTableName) = 0;
  // The names beginning with `mask` (a plain prefix, not a pattern) in ascending UTF-8 byte
  // order, as of the catalogue's last commit; "" lists every table.
  virtual std::vector<std::string> GetUserTableNamesStartingWith(std::string_view mask) = 0;
  // Closes the table for every transaction still using it, removes its record and deletes
  // its files. A name the catalogue does not know: nothing happens.
  // SCHEME_TABLE_DELETE_FAILED around the cause.
  virtual void DeleteTable(std::string_view userTableName) = 0;
  // Renames the record (the table keeps its file number and files); a table under the new
  // name is deleted first. Waits while a table on disk is open under the old name.
  // SCHEME_TABLE_RENAME_FAILED around the cause (a bad new name included).
  virtual void RenameTable(std::string_view oldUserTableName,
                           std::string_view newUserTableName) = 0;
  // The full path of the table's data file, "MEMORY" for a table kept in memory, "" when the
  // catalogue has no such table.
  virtual std::string GetTablePathFromTableName(std::string_view userTableName) = 0;

 protected:
  Scheme() = default;
  ~Scheme() = default;
};

}  // namespace quarnel
