// The journal list: the text form in which the transactions journal stores a list of
// texts (the names of the tables a transaction touched).
//
//   for each element, in order:  "<string>" element "</string>" LF
//
// Nothing precedes the first line or follows the last; elements are not escaped; the
// empty list is the empty text. Reading takes, from each line, the text between the first
// "<string>" and the last "</string>" after it on that line (a carriage return inside an
// element is kept; an element holding a line feed does not come back). The reader is a
// linear scanner: no recursion, no backtracking. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

class XmlSerializator {
 public:
  static constexpr std::string_view OpenTag = "<string>";
  static constexpr std::string_view CloseTag = "</string>";

  static std::string SerializeXml(const std::vector<std::string>& objectForSerialization);
  static std::vector<std::string> DeserializeXml(std::string_view str);
};

}  // namespace quarnel
