// Rules for user table names and the pattern language that names sets of tables.
//
// Transactions reserve and lock tables by patterns, the configuration places tables by
// patterns, and the catalogue checks every new name. Pattern characters:
//   "*"  the rest of the name: one or more characters, "/" included;
//   "$"  the rest of the name: one or more characters, none of them "/";
//   "#"  one segment: one or more characters up to the next "/" (always followed by "/");
//   "/"  the segment separator; every other character stands for itself.
// There is no escape character and nothing here is a regular expression or a path.
// Texts are compared by character, case-sensitively; a text that is not well-formed UTF-8
// is compared as it is stored, with every invalid sequence read as U+FFFD.
//
// Stateless: any thread. Name and pattern checks throw QuarnelException (kinds 9 to 12);
// the intersection tests never throw.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarnel {

class DbUserTables {
 public:
  // Throws TABLE_NAMES_TABLENAMECANTBEEMPTY for "" and
  // TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS for a name holding one of # $ * @ \ ^ ~ ´
  // or a control character (U+0000-U+001F, U+007F).
  static void UserTableNameIsOk(std::string_view tableName);

  // The pattern cut after its first "*" or "$" (what follows is not examined). Throws
  // TABLE_PATTERN_CANTBEEMPTY for "" and TABLE_PATTERN_SYMBOLS_AFTER_SHARP when a "#" is not
  // followed by "/" and at least one more character.
  static std::string UserTablePatternIsOk(std::string_view tableName);

  // True when some table name can match both texts (each a pattern or a plain name). For
  // checked patterns the answer does not depend on the order of the arguments; a malformed
  // "#" (no "/" after it) matches nothing.
  static bool PatternsIntersect(std::string_view p1, std::string_view p2);

  // True when a pattern of one list intersects a pattern of the other; false for an empty list.
  static bool TableNamesIntersect(std::span<const std::string> list1,
                                  std::span<const std::string> list2);

  // True when a pattern of the list intersects the name; false for an empty list.
  static bool TableNamesContains(std::span<const std::string> list1, std::string_view tableName);
};

}  // namespace quarnel
