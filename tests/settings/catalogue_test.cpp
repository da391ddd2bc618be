#include "settings/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "values/setting_value.h"

namespace settings {
namespace {

// The published table, written out again: it is the contract with the tool
// that imports the module, so any change to it must fail here and be made
// deliberately. It is the only test that holds values of the catalogue;
// every other test takes what it expects from the catalogue itself.
struct Expected {
  std::string_view name;
  SettingValue value;
  bool overridable;
};

std::vector<Expected> expectedCatalogue() {
  using V = SettingValue;
  return {
      {"DEBUG", V::boolean(false), true},
      {"TOOL_VERSION", V::text("1.16.5"), true},
      {"UPDATER_TYPE", V::text("stable"), true},
      {"LIST_TYPE", V::text("stable"), true},
      {"FIRMWARE_TYPES", V::textList({"orbelt", "drovan", "development", "legacy", "orbelt-legacy"}), true},
      {"FILESYSTEM_TYPES", V::textList({"FatFS", "LittleFS"}), true},
      {"SERVER_URL", V::text("https://software.drovan.example"), true},
      {"ORBELT_URL", V::text("https://api.orbelt.example"), true},
      {"SIGFOX_REGISTRATION", V::boolean(false), true},
      {"ORBELT_FIRMWARES", V::textList({"orbelt", "drovan", "development", "orbelt-legacy"}), false},
      {"AUTH_PWD", V::text(""), true},
      {"SECURE_QUERIES", V::textList({"/device/register/sigfox"}), false},
      {"SKIP_PORTS", V::textList({"/dev/cu.SOC", "/dev/cu.MALS", "/dev/cu.Bluetooth-Incoming-Port"}), false},
      {"BAUDRATES", V::textList({"921600", "230400", "115200", "57600"}), false},
      {"INFO_TYPES", V::textList({"Device Type:", "Device ID:", "LoRa MAC:", "Sigfox ID:", "Sigfox PAC:"}), false},
      {"ORBELT_TOKEN_PATTERN", V::text("^[a-zA-Z0-9]{8}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{12}$"),
       false},
      {"SIGFOX_CLIENT_NAME", V::text("varnok"), false},
      {"MAX_TIMEOUT", V::integer(60), false},
      {"Args", V::recordType("Args"), false},
  };
}

TEST(CatalogueTest, HoldsExactlyThePublishedTableInOrder) {
  const std::vector<Expected> expected = expectedCatalogue();
  ASSERT_EQ(kSettingsCatalogue.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const CatalogueEntry& entry = kSettingsCatalogue[i];
    SCOPED_TRACE(std::string(expected[i].name));
    EXPECT_EQ(entry.name, expected[i].name);
    EXPECT_EQ(entry.builtin.kind, expected[i].value.kind());
    EXPECT_EQ(make(entry.builtin), expected[i].value);
    EXPECT_EQ(entry.overridable, expected[i].overridable);
  }
}

TEST(CatalogueTest, OrbeltFirmwaresAreTheFirmwareTypesWithoutLegacy) {
  TextList firmware = make(findEntry("FIRMWARE_TYPES")->builtin).asTextList();
  std::erase(firmware, "legacy");
  EXPECT_EQ(make(findEntry("ORBELT_FIRMWARES")->builtin).asTextList(), firmware);
}

// A deployment supplies its secrets: the module ships none.
TEST(CatalogueTest, NoSecretIsBuiltIn) {
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    if (entry.secret) {
      EXPECT_EQ(entry.builtin.text, "") << entry.name;
    }
  }
}

}  // namespace
}  // namespace settings
