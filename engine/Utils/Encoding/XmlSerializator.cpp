#include "Utils/Encoding/XmlSerializator.h"

namespace quarnel {

std::string XmlSerializator::SerializeXml(const std::vector<std::string>& objectForSerialization) {
  std::string out;
  for (const auto& element : objectForSerialization) {
    out += OpenTag;
    out += element;
    out += CloseTag;
    out += '\n';
  }
  return out;
}

std::vector<std::string> XmlSerializator::DeserializeXml(std::string_view str) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < str.size()) {
    size_t open = str.find(OpenTag, pos);
    if (open == std::string_view::npos) break;
    size_t start = open + OpenTag.size();
    size_t lineEnd = str.find('\n', start);
    if (lineEnd == std::string_view::npos) lineEnd = str.size();
    // The element runs to the last closing tag of its line (the match is greedy).
    std::string_view line = str.substr(start, lineEnd - start);
    size_t close = line.rfind(CloseTag);
    if (close == std::string_view::npos) {
      pos = lineEnd;  // no closing tag after this opening one anywhere on the line
      continue;
    }
    out.emplace_back(line.substr(0, close));
    pos = start + close + CloseTag.size();
  }
  return out;
}

}  // namespace quarnel
