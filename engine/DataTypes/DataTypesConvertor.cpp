#include "quarnel/DataTypesConvertor.h"

#include <cstdlib>
#include <memory>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define QV_HAVE_CXXABI 1
#endif

namespace quarnel {

std::string DataTypesConvertor::FullTypeName(const std::type_info& type) {
#ifdef QV_HAVE_CXXABI
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && name) return name.get();
#endif
  return type.name();
}

bool DataTypesConvertor::IsReservedWrapperName(const std::type_info& type) {
  // "ns::Name<Arg>": the simple name before the first '<', and exactly one argument in a
  // list that closes at the end of the name.
  std::string name = FullTypeName(type);
  size_t open = name.find('<');
  if (open == std::string::npos || name.back() != '>') return false;
  std::string simple = name.substr(0, open);
  size_t scope = simple.rfind("::");
  if (scope != std::string::npos) simple = simple.substr(scope + 2);
  if (simple != "DbMJSON" && simple != "DbCustomSerializer" && simple != "DbXML") return false;
  int depth = 0;
  for (size_t i = open; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<' || c == '(' || c == '[') {
      ++depth;
    } else if (c == '>' || c == ')' || c == ']') {
      --depth;
      if (depth == 0 && i + 1 != name.size()) return false;  // a nested member type
    } else if (c == ',' && depth == 1) {
      return false;
    }
  }
  return depth == 0;
}

}  // namespace quarnel
