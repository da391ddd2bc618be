/*
 * Implements setting values and the namespace that holds them by name. A built-in value becomes a
 * SettingValue through make, bind stores it and lookup hands back a copy. Copying a text-list
 * value copies only its pointer, so the stored value and the copies share one list.
 */
#include "values/setting_value.h"

#include <utility>

namespace settings {

std::optional<ValueKind> SettingValue::kind() const {
  if (std::holds_alternative<SuppliedValue>(value_)) return std::nullopt;
  // Relies on the variant's order: a list is alternative 3, and ValueKind::TextList is 3.
  return static_cast<ValueKind>(value_.index());
}

bool SettingValue::sharesListWith(const SettingValue& other) const {
  const List* mine = std::get_if<List>(&value_);
  const List* theirs = std::get_if<List>(&other.value_);
  return mine != nullptr && theirs != nullptr && *mine == *theirs;
}

bool operator==(const SettingValue& a, const SettingValue& b) {
  if (a.kind() != b.kind()) return false;
  // The variant's own comparison would compare list pointers, making two separate lists with equal
  // texts unequal.
  if (a.kind() == ValueKind::TextList) return a.asTextList() == b.asTextList();
  return a.value_ == b.value_;
}

namespace {
std::string quoted(const std::string& text) { return "'" + text + "'"; }
}  // namespace

std::string describe(const SettingValue& value) {
  const std::optional<ValueKind> kind = value.kind();
  if (!kind) return "<supplied " + value.asSupplied().label + ">";
  switch (*kind) {
    case ValueKind::Boolean: return value.asBoolean() ? "True" : "False";
    case ValueKind::Integer: return std::to_string(value.asInteger());
    case ValueKind::Text: return quoted(value.asText());
    case ValueKind::TextList: {
      std::string out = "[";
      for (const std::string& text : value.asTextList()) {
        // A size above 1 means something follows the "[". Even an empty text adds its two quotes,
        // so the comma is right for it too.
        if (out.size() > 1) out += ", ";
        out += quoted(text);
      }
      return out + "]";
    }
    case ValueKind::RecordType: return "<class '" + value.asRecordType().name + "'>";
  }
  return "?";
}

void bind(SettingsNamespace& ns, std::string_view name, SettingValue value) {
  auto found = ns.values_.find(name);
  if (found != ns.values_.end()) {
    found->second = std::move(value);
  } else {
    // The key string is built only for a new name; the search above takes the view directly.
    ns.values_.emplace(std::string(name), std::move(value));
  }
}

std::optional<SettingValue> lookup(const SettingsNamespace& ns, std::string_view name) {
  auto found = ns.values_.find(name);
  if (found == ns.values_.end()) return std::nullopt;
  return found->second;
}

SettingValue make(const BuiltinValue& builtin) {
  switch (builtin.kind) {
    case ValueKind::Boolean: return SettingValue::boolean(builtin.boolean);
    case ValueKind::Integer: return SettingValue::integer(builtin.integer);
    case ValueKind::Text: return SettingValue::text(std::string(builtin.text));
    // Copies the texts, so changing the list leaves the catalogue's arrays untouched.
    case ValueKind::TextList: return SettingValue::textList(TextList(builtin.texts.begin(), builtin.texts.end()));
    case ValueKind::RecordType: return SettingValue::recordType(std::string(builtin.text));
  }
  return SettingValue::supplied("unmade built-in");
}

}  // namespace settings
