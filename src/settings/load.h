// The load: bind every catalogue entry into a namespace, in catalogue order,
// asking the override source first for each overridable one. It is written
// once for every host; a host supplies three calls and its type of value,
// which tests false when it holds nothing:
//
//   host.lookup(entry)       -> Value  the override; empty if there is none.
//                                      A failed lookup is just that: the host
//                                      leaves no trace of it.
//   host.make(entry)         -> Value  a fresh value from the entry's built-in
//                                      one; empty if that failed.
//   host.bind(entry, value)  -> bool   whether the entry's name was bound.
//
// When make or bind fails, the error is the host's to keep (an interpreter
// keeps it pending); the load says only where it stopped.
#pragma once

#include <concepts>
#include <optional>
#include <utility>

#include "settings/catalogue.h"

namespace settings {

template <class H>
concept LoadHost = requires(H& host, const CatalogueEntry& entry, typename H::Value value) {
  { host.lookup(entry) } -> std::same_as<typename H::Value>;
  { host.make(entry) } -> std::same_as<typename H::Value>;
  { host.bind(entry, std::move(value)) } -> std::same_as<bool>;
  { !value } -> std::convertible_to<bool>;
};

// The step of an entry that stopped a load; lookups never stop one.
enum class LoadStep { Make, Bind };

struct LoadStop {
  const CatalogueEntry* entry;
  LoadStep step;
};

// A whole load's result: complete (empty), or where it stopped.
using LoadResult = std::optional<LoadStop>;

template <LoadHost H>
LoadResult loadSettings(H& host) {
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    typename H::Value value;
    if (entry.overridable) value = host.lookup(entry);
    // The built-in value is made only when no override was found.
    if (!value && !(value = host.make(entry))) return LoadStop{&entry, LoadStep::Make};
    if (!host.bind(entry, std::move(value))) return LoadStop{&entry, LoadStep::Bind};
  }
  return std::nullopt;
}

}  // namespace settings
