// The host-free representation of setting values and of the namespace a load
// binds them into. Hosts bring their own (a Python module's dictionary and
// its objects); this one serves the core's tests and its tools.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "values/builtin_value.h"

namespace settings {

using TextList = std::vector<std::string>;

// A type with a name and no fields of its own; its records are open.
struct RecordType {
  std::string name;
  friend bool operator==(const RecordType&, const RecordType&) = default;
};

// An override the core never looks into; `label` only tells tests apart.
struct SuppliedValue {
  std::string label;
  friend bool operator==(const SuppliedValue&, const SuppliedValue&) = default;
};

class SettingValue {
 public:
  // Lists are shared by reference, as in a host: whoever holds the value
  // holds the one list, and a change through one holder shows in the others.
  using List = std::shared_ptr<TextList>;

  static SettingValue boolean(bool value) { return SettingValue(value); }
  static SettingValue integer(std::int64_t value) { return SettingValue(value); }
  static SettingValue text(std::string value) { return SettingValue(std::move(value)); }
  static SettingValue textList(TextList texts) { return SettingValue(std::make_shared<TextList>(std::move(texts))); }
  static SettingValue recordType(std::string name) { return SettingValue(RecordType{std::move(name)}); }
  static SettingValue supplied(std::string label) { return SettingValue(SuppliedValue{std::move(label)}); }

  // The kind of a value made from a built-in one; a supplied value has none.
  std::optional<ValueKind> kind() const;

  bool asBoolean() const { return std::get<bool>(value_); }
  std::int64_t asInteger() const { return std::get<std::int64_t>(value_); }
  const std::string& asText() const { return std::get<std::string>(value_); }
  TextList& asTextList() const { return *std::get<List>(value_); }
  const RecordType& asRecordType() const { return std::get<RecordType>(value_); }
  const SuppliedValue& asSupplied() const { return std::get<SuppliedValue>(value_); }

  // Whether both hold the very same list object, not merely equal texts.
  bool sharesListWith(const SettingValue& other) const;

  // Equal kind and equal content; lists compare by their texts.
  friend bool operator==(const SettingValue& a, const SettingValue& b);

 private:
  // The built-in kinds' alternatives stand in ValueKind's order, so their
  // index is their kind.
  using Variant = std::variant<bool, std::int64_t, std::string, List, RecordType, SuppliedValue>;
  template <class T>
  explicit SettingValue(T value) : value_(std::move(value)) {}

  Variant value_;
};

// For test failure messages and the tools: a readable, Python-like form.
std::string describe(const SettingValue& value);

// Name to value; no order of its own and room for names beyond the settings.
class SettingsNamespace {
 public:
  std::size_t size() const { return values_.size(); }

 private:
  friend void bind(SettingsNamespace&, std::string_view, SettingValue);
  friend std::optional<SettingValue> lookup(const SettingsNamespace&, std::string_view);
  std::map<std::string, SettingValue, std::less<>> values_;
};

// Binds or rebinds `name`. Running out of memory throws std::bad_alloc.
void bind(SettingsNamespace& ns, std::string_view name, SettingValue value);
// The bound value, or nothing for a name never bound.
std::optional<SettingValue> lookup(const SettingsNamespace& ns, std::string_view name);
// A fresh value from a built-in one: every call makes a new list.
SettingValue make(const BuiltinValue& builtin);

}  // namespace settings
