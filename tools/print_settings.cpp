// Prints the settings that a load with no override source yields, in
// catalogue order.
#include <cstdio>
#include <optional>

#include "settings/catalogue.h"
#include "settings/memory_host.h"

int main() {
  settings::SettingsNamespace ns;
  settings::MemoryOverrideSource source = settings::MemoryOverrideSource::absent();
  settings::LoadResult<std::string> result = settings::loadSettings(ns, source);
  if (!result.isComplete()) {
    std::fprintf(stderr, "load stopped at %.*s: %s\n", static_cast<int>(result.failure().entry->name.size()),
                 result.failure().entry->name.data(), result.failure().error.c_str());
    return 1;
  }
  for (const settings::CatalogueEntry& entry : settings::kSettingsCatalogue) {
    std::optional<settings::SettingValue> value = settings::lookup(ns, entry.name);
    std::printf("%-22.*s %s\n", static_cast<int>(entry.name.size()), entry.name.data(),
                value ? settings::describe(*value).c_str() : "(unbound)");
  }
  return 0;
}
