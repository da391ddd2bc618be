/*
 * Builds the probe's request: catalogue facts become a JSON head, entry by entry, and paths follow
 * outside it, since a path may hold bytes that are not UTF-8, on which dump() would throw.
 */
#include "request.h"

#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol.h"
#include "settings/catalogue.h"

namespace settings::report {
namespace {

using Json = nlohmann::ordered_json;

Json builtinJson(const BuiltinValue& builtin) {
  switch (builtin.kind) {
    case ValueKind::Boolean: return builtin.boolean;
    case ValueKind::Integer: return builtin.integer;
    case ValueKind::Text:
    case ValueKind::RecordType: return std::string(builtin.text);
    case ValueKind::TextList: {
      // An explicit array, so that an empty list goes out as [] and not as null.
      Json list = Json::array();
      for (std::string_view text : builtin.texts) list.push_back(text);
      return list;
    }
  }
  return nullptr;
}

// TextForm::Any goes out as a null form, any other as its pattern.
Json entryJson(const CatalogueEntry& entry) {
  static_assert(std::size(kRequestEntryKeys) == 5, "an entry holds each of the request's entry keys");
  return {{requestKey("name"), entry.name},
          {requestKey("kind"), kindName(entry.builtin.kind)},
          {requestKey("builtin"), builtinJson(entry.builtin)},
          {requestKey("secret"), entry.secret},
          {requestKey("form"), entry.form == TextForm::Any ? Json() : Json(factsOf(entry.form).pattern)}};
}

}  // namespace

std::string probeRequest(const Launch& launch, const std::vector<std::string>& folders) {
  Json entries = Json::array();
  for (const CatalogueEntry& entry : kSettingsCatalogue) entries.push_back(entryJson(entry));
  Json versions = Json::array();
  for (const auto& [version, dir] : launch.modules) versions.push_back(version);
  static_assert(std::size(kRequestKeys) == 3, "the request holds each of its keys");
  const Json head = {
      {requestKey("settings"), entries}, {requestKey("modules"), versions}, {requestKey("folders"), folders.size()}};
  // dump() escapes newlines inside texts, so the first newline ends the head.
  std::string request = head.dump() + "\n";
  // In the order of versions above: with two modules and one folder, three paths follow, the first
  // two matching versions[0] and versions[1].
  for (const auto& [version, dir] : launch.modules) request += dir + '\0';
  for (const std::string& folder : folders) request += folder + '\0';
  return request;
}

}  // namespace settings::report
