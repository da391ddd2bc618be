/*
 * Answers lookups from a table held in memory while counting loads and recording the names asked
 * for, and binds values into the host's own namespace.
 */
#include "memory_host.h"

#include <utility>

namespace settings {

MemoryHost MemoryHost::defining(std::map<std::string, SettingValue, std::less<>> values) {
  MemoryHost host(State::Unloaded);
  host.values_ = std::move(values);
  return host;
}

MemoryHost::Value MemoryHost::lookup(const CatalogueEntry& entry) {
  asked_.emplace_back(entry.name);
  switch (state_) {
    case State::Absent: return std::nullopt;
    // The state stays Failing, so the next lookup counts another load.
    case State::Failing: ++loads_; return std::nullopt;
    case State::Unloaded:
      ++loads_;
      state_ = State::Loaded;
      break;
    case State::Loaded: break;
  }
  auto found = values_.find(entry.name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool MemoryHost::bind(const CatalogueEntry& entry, Value value) {
  settings::bind(ns_, entry.name, std::move(*value));
  return true;
}

}  // namespace settings
