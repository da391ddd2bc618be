/*
 * Supplies the in-memory parts of a load and joins them in one call over the caller's namespace
 * and override source. The source keeps its state and its counters from one load to the next. The
 * binder and the maker turn exhausted memory into an error text.
 */
#include "settings/memory_host.h"

#include <new>
#include <utility>

namespace settings {

MemoryOverrideSource MemoryOverrideSource::defining(std::map<std::string, SettingValue, std::less<>> values) {
  MemoryOverrideSource source(State::Unloaded);
  source.values_ = std::move(values);
  return source;
}

LookupOutcome<SettingValue> MemoryOverrideSource::lookup(const CatalogueEntry& entry) {
  asked_.emplace_back(entry.name);
  switch (state_) {
    case State::Absent: return LookupOutcome<SettingValue>::failed();
    // The state stays Failing, so three lookups count three loads; an Unloaded source counts one
    // and then answers from its table.
    case State::Failing: ++loads_; return LookupOutcome<SettingValue>::failed();
    case State::Unloaded:
      ++loads_;
      state_ = State::Loaded;
      break;
    case State::Loaded: break;
  }
  auto found = values_.find(entry.name);
  if (found == values_.end()) return LookupOutcome<SettingValue>::failed();
  return LookupOutcome<SettingValue>::found(found->second);
}

std::optional<std::string> MemoryNamespaceBinder::bind(const CatalogueEntry& entry, SettingValue value) {
  try {
    // Qualified because the member function of the same name hides the namespace's one.
    settings::bind(ns, entry.name, std::move(value));
  } catch (const std::bad_alloc&) {
    return std::string("out of memory");
  }
  return std::nullopt;
}

Expected<SettingValue, std::string> MemoryValueMaker::make(const CatalogueEntry& entry) {
  try {
    return settings::make(entry.builtin);
  } catch (const std::bad_alloc&) {
    return unexpected(std::string("out of memory"));
  }
}

LoadResult<std::string> loadSettings(SettingsNamespace& ns, MemoryOverrideSource& source) {
  MemoryNamespaceBinder binder{ns};
  MemoryValueMaker maker;
  return loadSettings<SettingValue, std::string>(binder, maker, source);
}

}  // namespace settings
