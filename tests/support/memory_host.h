// A host for the load over the host-free values, for the core's tests: it
// makes each built-in value with make(), binds into a SettingsNamespace, and
// stands in for local_settings. It never fails; a test that needs a failing
// step wraps it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/catalogue.h"
#include "values/setting_value.h"

namespace settings {

class MemoryHost {
 public:
  using Value = std::optional<SettingValue>;

  // The stand-in for local_settings: absent, failing every time it loads, or
  // a table of names. Like the interpreter, it keeps a source that loaded.
  static MemoryHost absent() { return MemoryHost(State::Absent); }
  static MemoryHost failingToLoad() { return MemoryHost(State::Failing); }
  static MemoryHost defining(std::map<std::string, SettingValue, std::less<>> values);

  Value lookup(const CatalogueEntry& entry);
  Value make(const CatalogueEntry& entry) { return settings::make(entry.builtin); }
  bool bind(const CatalogueEntry& entry, Value value);

  const SettingsNamespace& ns() const { return ns_; }
  // How often the source was loaded, and which names were asked, in order.
  int loads() const { return loads_; }
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  enum class State { Absent, Failing, Unloaded, Loaded };
  explicit MemoryHost(State state) : state_(state) {}

  State state_;
  std::map<std::string, SettingValue, std::less<>> values_;
  SettingsNamespace ns_;
  int loads_ = 0;
  std::vector<std::string> asked_;
};

}  // namespace settings
