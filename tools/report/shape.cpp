#include "shape.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "protocol.h"
#include "settings/catalogue.h"

namespace settings::report {
namespace {

// Where in the reply a field stands: whether the settings were inspected
// (which fields are there), and the catalogue entry whose fact holds it
// (which of them are null).
struct Where {
  bool inspected;
  const CatalogueEntry* entry = nullptr;
};

bool fitsType(FieldType type, const Json& j) {
  switch (type) {
    case FieldType::Object: return j.is_object();
    case FieldType::List: return j.is_array();
    case FieldType::Text: return j.is_string();
    case FieldType::Flag: return j.is_boolean();
    case FieldType::Integer: return j.is_number_integer();
    case FieldType::Value:
      return j.is_string() || j.is_boolean() || j.is_number_integer() ||
             (j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& item) { return item.is_string(); }));
  }
  return false;
}

bool secretAt(const Where& where) { return where.entry && where.entry->secret; }

bool mayBeNull(const Field& field, const Where& where) {
  switch (field.null) {
    case Null::Never: return false;
    case Null::Allowed: return true;
    case Null::ForSecret: return secretAt(where);
  }
  return false;
}

// A secret's value is never sent, and what is made from one only for a secret.
bool mustBeNull(const Field& field, const Where& where) {
  return (field.null == Null::ForSecret && secretAt(where)) || (field.maker == Maker::Secret && !secretAt(where));
}

bool fitsField(const Field& field, const Json& node, const Where& where);

// Each key the table has for the object at path, and no other.
bool fitsObject(const Json& node, std::string_view path, const Where& where) {
  std::size_t known = 0;
  for (const Field& field : kReplyFields) {
    if (parentOf(field.path) != path || field.path.ends_with("[]")) continue;
    const auto found = node.find(std::string(keyOf(field.path)));
    if ((found != node.end()) != present(field, where.inspected)) return false;
    if (found == node.end()) continue;
    ++known;
    if (!fitsField(field, *found, where)) return false;
  }
  return known == node.size();
}

// Each item as the table's "[]" field says; the settings one per catalogue
// entry, in its order.
bool fitsItems(const Field& list, const Json& node, const Where& where) {
  const Field* item = findField(kReplyFields, std::string(list.path) + "[]");
  const bool perEntry = list.path == key("settings");
  if (!item || (perEntry && node.size() != kSettingsCatalogue.size())) return false;
  for (std::size_t i = 0; i < node.size(); ++i) {
    Where at = where;
    if (perEntry) at.entry = &kSettingsCatalogue[i];
    if (!fitsField(*item, node[i], at)) return false;
  }
  return true;
}

bool fitsField(const Field& field, const Json& node, const Where& where) {
  if (node.is_null()) return mayBeNull(field, where);
  if (mustBeNull(field, where) || !fitsType(field.type, node)) return false;
  if (field.words != Words::None) {
    const auto words = wordsOf(field.words);
    if (std::find(words.begin(), words.end(), node.get_ref<const std::string&>()) == words.end()) return false;
  }
  if (field.type == FieldType::Object) return fitsObject(node, field.path, where);
  if (field.type == FieldType::List) return fitsItems(field, node, where);
  return true;
}

// What the table cannot say: an error exactly where local_settings failed,
// a suggestion only of a setting's name, and a form's result exactly where
// the entry has a form.
bool consistent(const Json& reply) {
  const Json& local = reply[key("local_settings")];
  const bool failed = local[key("local_settings.status")] == word(Words::Statuses, "failed");
  if (failed == local[key("local_settings.error")].is_null()) return false;
  for (const Json& name : local[key("local_settings.names")]) {
    const Json& suggestion = name[key("local_settings.names[].suggestion")];
    if (suggestion.is_string() && !findEntry(suggestion.get_ref<const std::string&>())) return false;
  }
  const Json& settings = reply[key("settings")];
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const bool hasForm = kSettingsCatalogue[i].form != TextForm::Any;
    if (!settings[i].is_null() && settings[i][key("settings[].form")].is_null() == hasForm) return false;
  }
  return true;
}

}  // namespace

bool hasReplyShape(const Json& reply) {
  if (!reply.is_object()) return false;
  const Where where{!reply.contains(key("module_error"))};
  return fitsObject(reply, "", where) && (!where.inspected || consistent(reply));
}

}  // namespace settings::report
