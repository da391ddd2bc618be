// The kinds of built-in value, and the form in which the catalogue writes a
// built-in value down. Both are plain data, usable in constant expressions,
// so the catalogue can be one constexpr table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace settings {

enum class ValueKind : std::uint8_t { Boolean, Integer, Text, TextList, RecordType };

// Every kind, in their order, for whatever lists them all.
inline constexpr ValueKind kValueKinds[] = {ValueKind::Boolean, ValueKind::Integer, ValueKind::Text,
                                            ValueKind::TextList, ValueKind::RecordType};
static_assert(static_cast<std::size_t>(ValueKind::RecordType) + 1 == std::size(kValueKinds));

constexpr std::string_view kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Boolean: return "boolean";
    case ValueKind::Integer: return "integer";
    case ValueKind::Text: return "text";
    case ValueKind::TextList: return "text list";
    case ValueKind::RecordType: return "record type";
  }
  return "unknown";
}

// A built-in value as the catalogue spells it. Only the member that belongs
// to `kind` is meaningful; `text` also carries a record type's name.
struct BuiltinValue {
  ValueKind kind;
  bool boolean = false;
  std::int32_t integer = 0;
  std::string_view text = {};
  std::span<const std::string_view> texts = {};
};

constexpr BuiltinValue booleanValue(bool value) { return {.kind = ValueKind::Boolean, .boolean = value}; }
constexpr BuiltinValue integerValue(std::int32_t value) { return {.kind = ValueKind::Integer, .integer = value}; }
constexpr BuiltinValue textValue(std::string_view value) { return {.kind = ValueKind::Text, .text = value}; }
constexpr BuiltinValue textListValue(std::span<const std::string_view> values) {
  return {.kind = ValueKind::TextList, .texts = values};
}
constexpr BuiltinValue recordTypeValue(std::string_view name) { return {.kind = ValueKind::RecordType, .text = name}; }

}  // namespace settings
