// Every setting the module defines, in the order a load binds them. This
// table is the one place the settings are written down: the load, the host
// bindings, the tools and the tests all walk it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "settings/text_form.h"
#include "values/builtin_value.h"

namespace settings {

// Plain data that owns nothing: the views and the list span point at literals and at the arrays
// below, so entries can be copied freely and used in constant expressions. Designated initialisers
// must follow the member order here, so moving a member means reordering the table's initialisers
// too.
struct CatalogueEntry {
  // The exact, case-sensitive key under which the value is bound. No check here rejects a
  // duplicate; findEntry would return the first of two.
  std::string_view name;
  BuiltinValue builtin;
  // When false, the load skips the override lookup for this entry, so the built-in value is what
  // gets bound.
  bool overridable;
  // One line for deployers: what the value is.
  std::string_view description;
  // Whose text no report or log may show.
  bool secret = false;
  // Any accepts every text. The load does not enforce another form, so an override that breaks it
  // is still bound.
  TextForm form = TextForm::Any;
};

namespace builtin_lists {
// These arrays need names and static storage because textListValue keeps only a span over them; a
// temporary array would leave the catalogue pointing at dead storage.
inline constexpr std::string_view kFirmwareTypes[] = {"orbelt", "drovan", "development", "legacy", "orbelt-legacy"};
inline constexpr std::string_view kFilesystemTypes[] = {"FatFS", "LittleFS"};
inline constexpr std::string_view kOrbeltFirmwares[] = {"orbelt", "drovan", "development", "orbelt-legacy"};
inline constexpr std::string_view kSecureQueries[] = {"/device/register/sigfox"};
inline constexpr std::string_view kSkipPorts[] = {"/dev/cu.SOC", "/dev/cu.MALS", "/dev/cu.Bluetooth-Incoming-Port"};
inline constexpr std::string_view kBaudrates[] = {"921600", "230400", "115200", "57600"};
inline constexpr std::string_view kInfoTypes[] = {
    "Device Type:", "Device ID:", "LoRa MAC:", "Sigfox ID:", "Sigfox PAC:"};
}  // namespace builtin_lists

// The maker's real host names are not ours to know. Names under the reserved
// .example domain can never resolve to a stranger, so a deployment that
// forgets to set its addresses sends its requests, and its password, nowhere.
inline constexpr std::string_view kBuiltinServerUrl = "https://software.drovan.example";
inline constexpr std::string_view kBuiltinOrbeltUrl = "https://api.orbelt.example";

// The array's length is deduced from its initialisers, which is why each one spells out
// CatalogueEntry; adding a setting needs no count changed. Position matters twice: it sets the
// load order, and it is the number catalogueIndex returns, so inserting an entry shifts the index
// of those after it.
inline constexpr std::array kSettingsCatalogue = {
    CatalogueEntry{.name = "DEBUG", .builtin = booleanValue(false), .overridable = true,
                   .description = "The tool's debug switch."},
    CatalogueEntry{.name = "TOOL_VERSION", .builtin = textValue("1.16.5"), .overridable = true,
                   .description = "The tool's version: three decimal numbers joined by dots."},
    CatalogueEntry{.name = "UPDATER_TYPE", .builtin = textValue("stable"), .overridable = true,
                   .description = "The kind of updater."},
    CatalogueEntry{.name = "LIST_TYPE", .builtin = textValue("stable"), .overridable = true,
                   .description = "The kind of list."},
    CatalogueEntry{.name = "FIRMWARE_TYPES", .builtin = textListValue(builtin_lists::kFirmwareTypes),
                   .overridable = true, .description = "The names of the firmware types."},
    CatalogueEntry{.name = "FILESYSTEM_TYPES", .builtin = textListValue(builtin_lists::kFilesystemTypes),
                   .overridable = true, .description = "The names of the device's file-system types."},
    CatalogueEntry{.name = "SERVER_URL", .builtin = textValue(kBuiltinServerUrl), .overridable = true,
                   .description = "The base address of the maker's software server.",
                   .form = TextForm::HttpsHostUrl},
    CatalogueEntry{.name = "ORBELT_URL", .builtin = textValue(kBuiltinOrbeltUrl), .overridable = true,
                   .description = "The base address of the Orbelt cloud platform's interface server.",
                   .form = TextForm::HttpsHostUrl},
    CatalogueEntry{.name = "SIGFOX_REGISTRATION", .builtin = booleanValue(false), .overridable = true,
                   .description = "The switch for Sigfox registration."},
    CatalogueEntry{.name = "ORBELT_FIRMWARES", .builtin = textListValue(builtin_lists::kOrbeltFirmwares),
                   .overridable = false,
                   .description = "The firmware types that belong to the Orbelt cloud platform."},
    // No built-in password: a deployment supplies it.
    CatalogueEntry{.name = "AUTH_PWD", .builtin = textValue(""), .overridable = true,
                   .description = "The authentication password (empty unless a deployment sets it).",
                   .secret = true, .form = TextForm::Base64Of16Bytes},
    CatalogueEntry{.name = "SECURE_QUERIES", .builtin = textListValue(builtin_lists::kSecureQueries),
                   .overridable = false, .description = "The request paths that count as secure queries."},
    CatalogueEntry{.name = "SKIP_PORTS", .builtin = textListValue(builtin_lists::kSkipPorts), .overridable = false,
                   .description = "The serial ports to pass over, as device paths."},
    CatalogueEntry{.name = "BAUDRATES", .builtin = textListValue(builtin_lists::kBaudrates), .overridable = false,
                   .description = "The serial baud rates, as decimal texts, fastest first."},
    CatalogueEntry{.name = "INFO_TYPES", .builtin = textListValue(builtin_lists::kInfoTypes), .overridable = false,
                   .description = "The labels of the items of device information."},
    CatalogueEntry{
        .name = "ORBELT_TOKEN_PATTERN",
        .builtin = textValue("^[a-zA-Z0-9]{8}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{12}$"),
        .overridable = false,
        .description = "The regular expression an Orbelt cloud platform token must match as a whole."},
    CatalogueEntry{.name = "SIGFOX_CLIENT_NAME", .builtin = textValue("varnok"), .overridable = false,
                   .description = "The client name for Sigfox."},
    CatalogueEntry{.name = "MAX_TIMEOUT", .builtin = integerValue(60), .overridable = false,
                   .description = "The largest time-out (no unit is fixed here)."},
    CatalogueEntry{.name = "Args", .builtin = recordTypeValue("Args"), .overridable = false,
                   .description = "An empty, open record type for the tool to fill."},
};

// Subtracts the table's start from the entry's address, so the argument must be an element of
// kSettingsCatalogue itself; a copy would give a meaningless result. The UPDATER_TYPE entry, third
// in the table, gives 2.
constexpr std::size_t catalogueIndex(const CatalogueEntry& entry) {
  return static_cast<std::size_t>(&entry - kSettingsCatalogue.data());
}

// The entry of that name, or null.
constexpr const CatalogueEntry* findEntry(std::string_view name) {
  // Iterating by reference matters: the returned address is that of the table's own element, so it
  // stays valid for the whole program and can be passed to catalogueIndex. A loop copy would
  // dangle on return.
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    if (entry.name == name) return &entry;
  }
  // Reached for unknown names and for wrong case, such as "Debug" for "DEBUG", so callers must
  // test the pointer before using it.
  return nullptr;
}

// Runs at compile time, so an entry whose description is left out, and is therefore empty, stops
// the build.
static_assert(std::all_of(kSettingsCatalogue.begin(), kSettingsCatalogue.end(),
                          [](const CatalogueEntry& e) { return !e.description.empty(); }),
              "every setting says what it is");
// Secrecy and form both speak of a text, so an entry using either must hold one.
static_assert(std::all_of(kSettingsCatalogue.begin(), kSettingsCatalogue.end(),
                          [](const CatalogueEntry& e) {
                            // Reads as "plain, or else a text". BAUDRATES passes by the first
                            // half, being neither secret nor of a form; AUTH_PWD fails that half
                            // and passes by its kind. An integer entry marked secret would fail
                            // both and stop the build.
                            return (!e.secret && e.form == TextForm::Any) || e.builtin.kind == ValueKind::Text;
                          }),
              "only text settings are secret or have a form");

}  // namespace settings
