// Prints the built-in value of every setting, in catalogue order: what a
// load yields where there is no local_settings.
#include <cstdio>

#include "settings/catalogue.h"
#include "values/setting_value.h"

int main() {
  for (const settings::CatalogueEntry& entry : settings::kSettingsCatalogue) {
    std::printf("%-22.*s %s\n", static_cast<int>(entry.name.size()), entry.name.data(),
                settings::describe(settings::make(entry.builtin)).c_str());
  }
  return 0;
}
