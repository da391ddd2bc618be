// The texts the CPython binding makes once per load, worked out from the
// catalogue at compile time: every text of the catalogue and every name of
// the binding's own, each once, so that equal texts are one object wherever
// they stand; which of them are interned; and where each entry's texts are.
// Plain data: no interpreter in here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "settings/catalogue.h"

namespace settings::host {

// Names the load uses besides the catalogue's texts.
enum class HostName : std::size_t { LocalSettings, Import, Object, Module, Qualname, Metaclass, Settings, Count };
inline constexpr std::array<std::string_view, static_cast<std::size_t>(HostName::Count)> kHostNames = {
    "local_settings", "__import__", "object", "__module__", "__qualname__", "__metaclass__", "settings"};

// Texts that read like identifiers; the binding interns these, as the
// interpreter's compiler does for identifier-like constants.
constexpr bool isIdentifierText(std::string_view text) {
  if (text.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return letter(text.front()) && std::all_of(text.begin(), text.end(), [&](char c) { return letter(c) || digit(c); });
}

// Indices into the pool are bytes.
using TextIndex = std::uint8_t;

// Each distinct text once, in the order first added. A 257th text would
// stand outside the array and so stop the build.
struct TextPool {
  std::array<std::string_view, 256> texts{};
  std::size_t size = 0;

  // Where `text` stands, added if it is new.
  constexpr TextIndex add(std::string_view text) {
    std::size_t i = 0;
    while (i < size && texts[i] != text) ++i;
    if (i == size) texts[size++] = text;
    return static_cast<TextIndex>(i);
  }
};

inline constexpr std::size_t kMaxListTexts = [] {
  std::size_t most = 0;
  for (const CatalogueEntry& entry : kSettingsCatalogue) most = std::max(most, entry.builtin.texts.size());
  return most;
}();

// Where an entry's texts stand in the pool.
struct EntryTexts {
  TextIndex name = 0;
  TextIndex text = 0;  // a text value or a record type's name
  std::array<TextIndex, kMaxListTexts> items{};
};

// Adds an entry's texts to the pool: its name, then its value's texts.
constexpr EntryTexts addTexts(TextPool& pool, const CatalogueEntry& entry) {
  EntryTexts where;
  where.name = pool.add(entry.name);
  if (entry.builtin.kind == ValueKind::Text || entry.builtin.kind == ValueKind::RecordType) {
    where.text = pool.add(entry.builtin.text);
  }
  for (std::size_t k = 0; k < entry.builtin.texts.size(); ++k) where.items[k] = pool.add(entry.builtin.texts[k]);
  return where;
}

// The catalogue's texts in catalogue order, then those of the binding's
// names that no entry has already: a name equal to a catalogue text is that
// text's object.
constexpr TextPool collectTexts(std::span<const CatalogueEntry> catalogue) {
  TextPool pool;
  for (const CatalogueEntry& entry : catalogue) addTexts(pool, entry);
  for (std::string_view name : kHostNames) pool.add(name);
  return pool;
}

inline constexpr TextPool kTextPool = collectTexts(kSettingsCatalogue);

inline constexpr std::array<std::string_view, kTextPool.size> kTexts = [] {
  std::array<std::string_view, kTextPool.size> texts{};
  std::copy_n(kTextPool.texts.begin(), texts.size(), texts.begin());
  return texts;
}();

// Which of kTexts are interned.
inline constexpr std::array<bool, kTexts.size()> kInternedTexts = [] {
  std::array<bool, kTexts.size()> interned{};
  for (std::size_t i = 0; i < kTexts.size(); ++i) interned[i] = isIdentifierText(kTexts[i]);
  return interned;
}();

inline constexpr std::array<EntryTexts, kSettingsCatalogue.size()> kEntryTexts = [] {
  std::array<EntryTexts, kSettingsCatalogue.size()> table{};
  TextPool pool = kTextPool;  // add() finds every text already there
  for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) table[i] = addTexts(pool, kSettingsCatalogue[i]);
  return table;
}();

inline constexpr std::array<TextIndex, kHostNames.size()> kHostNameTexts = [] {
  std::array<TextIndex, kHostNames.size()> table{};
  TextPool pool = kTextPool;
  for (std::size_t i = 0; i < kHostNames.size(); ++i) table[i] = pool.add(kHostNames[i]);
  return table;
}();

}  // namespace settings::host
