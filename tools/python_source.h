// Python source text for catalogue values, for the programs that write the
// catalogue out as Python (the exported data module, the pure-Python
// equivalent module of the benchmarks).
#pragma once

#include <string>
#include <string_view>

#include "values/builtin_value.h"

namespace settings::tools {

inline std::string pythonText(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

inline std::string pythonBool(bool value) { return value ? "True" : "False"; }

// The Python type a built-in value of that kind has on every interpreter:
// texts are the native str, byte strings on 2.7.
inline std::string_view pythonTypeName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Boolean: return "bool";
    case ValueKind::Integer: return "int";
    case ValueKind::Text: return "str";
    case ValueKind::TextList: return "list";
    case ValueKind::RecordType: return "type";
  }
  return "object";
}

// A built-in value as a Python expression; a record type as its name.
inline std::string pythonValue(const BuiltinValue& builtin) {
  switch (builtin.kind) {
    case ValueKind::Boolean: return pythonBool(builtin.boolean);
    case ValueKind::Integer: return std::to_string(builtin.integer);
    case ValueKind::Text:
    case ValueKind::RecordType: return pythonText(builtin.text);
    case ValueKind::TextList: {
      std::string out = "[";
      for (std::string_view text : builtin.texts) {
        if (out.size() > 1) out += ", ";
        out += pythonText(text);
      }
      return out + "]";
    }
  }
  return "None";
}

}  // namespace settings::tools
