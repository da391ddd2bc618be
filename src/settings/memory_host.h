// The load over the host-free values: an in-memory namespace and an
// in-memory override source. The core's tests and tools load through these.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/load.h"
#include "values/setting_value.h"

namespace settings {

// A stand-in for local_settings: absent, failing every time it loads, or a
// table of names. Like the host, it keeps a source that loaded once.
class MemoryOverrideSource {
 public:
  static MemoryOverrideSource absent() { return MemoryOverrideSource(State::Absent); }
  static MemoryOverrideSource failingToLoad() { return MemoryOverrideSource(State::Failing); }
  static MemoryOverrideSource defining(std::map<std::string, SettingValue, std::less<>> values);

  LookupOutcome<SettingValue> lookup(const CatalogueEntry& entry);

  // How often the source was loaded, and which names were asked, in order.
  int loads() const { return loads_; }
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  enum class State { Absent, Failing, Unloaded, Loaded };
  explicit MemoryOverrideSource(State state) : state_(state) {}

  State state_;
  std::map<std::string, SettingValue, std::less<>> values_;
  int loads_ = 0;
  std::vector<std::string> asked_;
};

// Binds into a SettingsNamespace; the only failure is running out of memory.
struct MemoryNamespaceBinder {
  SettingsNamespace& ns;
  std::optional<std::string> bind(const CatalogueEntry& entry, SettingValue value);
};

struct MemoryValueMaker {
  Expected<SettingValue, std::string> make(const CatalogueEntry& entry);
};

// The whole load over in-memory parts.
LoadResult<std::string> loadSettings(SettingsNamespace& ns, MemoryOverrideSource& source);

}  // namespace settings
