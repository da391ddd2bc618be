/*
 * Runs loadSettings against hosts held in memory and checks what ends up bound, which names were
 * looked up, how often the source was loaded and where a failing load stops. Expected names and
 * values come from kSettingsCatalogue through names() and expectBuiltinsExcept, so the tests
 * follow the table when it changes. Plain cases use MemoryHost as it is; cases about order or
 * failure wrap one in TracingHost, which records, checks and fails on demand. A host keeps its
 * namespace and counts, so each load gets a host of its own.
 */
#include "settings/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "memory_host.h"
#include "settings/catalogue.h"

namespace settings {
namespace {

using ::testing::ElementsAreArray;

// A plain function pointer takes only lambdas without captures, so a test that must drop a further
// name erases it from the result. Names come out in catalogue order, which the ordered comparisons
// below rely on.
std::vector<std::string> names(bool (*keep)(const CatalogueEntry&)) {
  std::vector<std::string> out;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    if (keep(entry)) out.emplace_back(entry.name);
  }
  return out;
}
std::vector<std::string> overridableNames() {
  return names([](const CatalogueEntry& e) { return e.overridable; });
}

// An unbound name is reported as a failure but still yields a placeholder, so a caller's loop goes
// on to the other entries.
SettingValue loaded(const SettingsNamespace& ns, std::string_view name) {
  std::optional<SettingValue> value = lookup(ns, name);
  if (!value) ADD_FAILURE() << name << " is not bound";
  return value.value_or(SettingValue::supplied("unbound"));
}

// Every setting other than `except` holds its built-in value.
void expectBuiltinsExcept(const SettingsNamespace& ns, const std::vector<std::string>& except = {}) {
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    if (std::find(except.begin(), except.end(), entry.name) != except.end()) continue;
    EXPECT_EQ(loaded(ns, entry.name), make(entry.builtin)) << entry.name;
  }
}

TEST(LoadTest, WithoutSourceEveryEntryTakesItsBuiltIn) {
  MemoryHost host = MemoryHost::absent();
  ASSERT_FALSE(loadSettings(host));
  // Together with the check of each entry, the equal size rules out names bound beyond the
  // catalogue.
  EXPECT_EQ(host.ns().size(), kSettingsCatalogue.size());
  expectBuiltinsExcept(host.ns());
  EXPECT_THAT(host.asked(), ElementsAreArray(overridableNames()));
}

TEST(LoadTest, EachListSettingGetsAListOfItsOwn) {
  MemoryHost host = MemoryHost::absent();
  ASSERT_FALSE(loadSettings(host));
  const std::vector<std::string> listNames =
      names([](const CatalogueEntry& e) { return e.builtin.kind == ValueKind::TextList; });
  // A change to one list, even to one of equal texts, shows in no other.
  for (const std::string& changed : listNames) {
    SCOPED_TRACE(changed);
    // loaded() returns a copy, yet the push reaches the bound setting because copies of a value
    // share one list.
    loaded(host.ns(), changed).asTextList().push_back("custom");
    EXPECT_EQ(loaded(host.ns(), changed).asTextList().back(), "custom");
    expectBuiltinsExcept(host.ns(), {changed});
    // Takes the added text off again; otherwise the next round would find this setting changed and
    // fail its check of the others.
    loaded(host.ns(), changed).asTextList().pop_back();
  }
  MemoryHost again = MemoryHost::absent();
  ASSERT_FALSE(loadSettings(again));
  for (const std::string& name : listNames) {
    EXPECT_FALSE(loaded(again.ns(), name).sharesListWith(loaded(host.ns(), name))) << name;
  }
}

TEST(LoadTest, OverridesReplaceOnlyTheirOwnSettingsUnchanged) {
  SettingValue firmware = SettingValue::textList({"orbelt"});
  MemoryHost host = MemoryHost::defining({
      {"SERVER_URL", SettingValue::text("https://updates.internal.example")},
      {"FIRMWARE_TYPES", firmware},
  });
  ASSERT_FALSE(loadSettings(host));
  EXPECT_EQ(loaded(host.ns(), "SERVER_URL"), SettingValue::text("https://updates.internal.example"));
  EXPECT_TRUE(loaded(host.ns(), "FIRMWARE_TYPES").sharesListWith(firmware)) << "bound as supplied, not copied";
  expectBuiltinsExcept(host.ns(), {"SERVER_URL", "FIRMWARE_TYPES"});
  EXPECT_EQ(host.loads(), 1) << "a source that loaded is kept";
}

TEST(LoadTest, FoundValuesAreBoundWhateverTheirKind) {
  struct Case {
    const char* name;
    SettingValue value;
  };
  // DEBUG gets an integer over its boolean and FILESYSTEM_TYPES a bare text over its list; the
  // load must bind both without converting or refusing them.
  const Case cases[] = {
      {"DEBUG", SettingValue::integer(1)},
      {"TOOL_VERSION", SettingValue::supplied("None")},
      {"FILESYSTEM_TYPES", SettingValue::text("FatFS")},
      {"AUTH_PWD", SettingValue::text("c2VjcmV0LXBhc3N3b3JkIQ==")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHost host = MemoryHost::defining({{c.name, c.value}});
    ASSERT_FALSE(loadSettings(host));
    EXPECT_EQ(loaded(host.ns(), c.name), c.value);
    expectBuiltinsExcept(host.ns(), {c.name});
  }
}

TEST(LoadTest, SourceFailingToLoadIsLoadedAfreshForEachOverridableEntry) {
  MemoryHost host = MemoryHost::failingToLoad();
  ASSERT_FALSE(loadSettings(host));
  // A failing host never reaches its loaded state, so each lookup counts one load. A load that
  // remembered the first failure would give 1 here.
  EXPECT_EQ(host.loads(), static_cast<int>(overridableNames().size()));
  expectBuiltinsExcept(host.ns());
}

TEST(LoadTest, FixedAndUnknownNamesInTheSourceChangeNothing) {
  // Names are matched exactly: one of these is misspelt and the other differs in case, so neither
  // meets a catalogue name.
  std::map<std::string, SettingValue, std::less<>> defined = {
      {"SERVER_ULR", SettingValue::text("https://typo.example")},
      {"debug", SettingValue::boolean(true)},
  };
  for (const std::string& fixed : names([](const CatalogueEntry& e) { return !e.overridable; })) {
    defined.emplace(fixed, SettingValue::supplied("from the source"));
  }
  MemoryHost host = MemoryHost::defining(std::move(defined));
  ASSERT_FALSE(loadSettings(host));
  EXPECT_EQ(host.ns().size(), kSettingsCatalogue.size());
  expectBuiltinsExcept(host.ns());
  EXPECT_THAT(host.asked(), ElementsAreArray(overridableNames())) << "fixed names are never asked";
}

// A host that records what the load does, checks at every lookup that every
// earlier entry is bound already, and can fail at one step of one entry.
class TracingHost : public MemoryHost {
 public:
  // The base's methods are not virtual, so those below hide them and take effect only where the
  // host is used under its own type.
  explicit TracingHost(MemoryHost inner) : MemoryHost(std::move(inner)) {}

  std::vector<std::string> made;
  // The catalogue index of the entry to fail at. While empty it equals no index, so nothing fails.
  std::optional<std::size_t> failAt;
  LoadStep failStep = LoadStep::Make;

  Value lookup(const CatalogueEntry& entry) {
    for (const CatalogueEntry& earlier : kSettingsCatalogue) {
      // Compares addresses, so the load must pass the catalogue's own element; a copy would never
      // match, and the loop would demand later names too.
      if (&earlier == &entry) break;
      EXPECT_TRUE(settings::lookup(ns(), earlier.name).has_value()) << earlier.name << " before " << entry.name;
    }
    // Catches a load that binds the built-in first and looks for an override afterwards.
    EXPECT_FALSE(settings::lookup(ns(), entry.name).has_value());
    return MemoryHost::lookup(entry);
  }
  Value make(const CatalogueEntry& entry) {
    // Recorded before the failure check, so a make that fails is counted too.
    made.emplace_back(entry.name);
    if (failsHere(entry, LoadStep::Make)) return std::nullopt;
    return MemoryHost::make(entry);
  }
  bool bind(const CatalogueEntry& entry, Value value) {
    // A failing bind returns before the base is reached, which leaves the namespace with the
    // earlier names alone.
    return !failsHere(entry, LoadStep::Bind) && MemoryHost::bind(entry, std::move(value));
  }

 private:
  bool failsHere(const CatalogueEntry& entry, LoadStep step) const {
    return failAt == catalogueIndex(entry) && failStep == step;
  }
};

TEST(LoadTest, BuiltInsAreMadeOnlyWhenNoOverrideWasFound) {
  TracingHost host(MemoryHost::defining({
      {"FIRMWARE_TYPES", SettingValue::textList({"orbelt"})},
      {"AUTH_PWD", SettingValue::text("x")},
  }));
  ASSERT_FALSE(loadSettings(host));
  // Fixed entries stay in the expected list: no override can be found for them, so their built-ins
  // are made in every full load.
  std::vector<std::string> expected = names([](const CatalogueEntry& e) { return e.name != "FIRMWARE_TYPES"; });
  std::erase(expected, "AUTH_PWD");
  EXPECT_THAT(host.made, ElementsAreArray(expected));
}

TEST(LoadTest, FailureStopsAtItsEntryWithExactlyTheEarlierNamesBound) {
  for (LoadStep step : {LoadStep::Make, LoadStep::Bind}) {
    // With failing = 0 nothing may be bound and one make is recorded; with failing = 2 the entries
    // at 0 and 1 are bound and three makes are recorded.
    for (std::size_t failing = 0; failing < kSettingsCatalogue.size(); ++failing) {
      const CatalogueEntry& entry = kSettingsCatalogue[failing];
      SCOPED_TRACE(std::string(entry.name) + (step == LoadStep::Make ? " make" : " bind"));
      // The source fails every time: a failing make after a failed lookup
      // must still stop the load.
      TracingHost host(MemoryHost::failingToLoad());
      host.failAt = failing;
      host.failStep = step;

      const LoadResult stop = loadSettings(host);

      ASSERT_TRUE(stop);
      EXPECT_EQ(stop->entry, &entry);
      EXPECT_EQ(stop->step, step);
      EXPECT_EQ(host.ns().size(), failing);
      for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
        EXPECT_EQ(lookup(host.ns(), kSettingsCatalogue[i].name).has_value(), i < failing) << kSettingsCatalogue[i].name;
      }
      EXPECT_EQ(host.made.size(), failing + 1) << "nothing made after the failing entry";
      std::vector<std::string> asked;
      // Includes the failing entry itself, since its lookup comes before the make or bind that
      // fails.
      for (std::size_t i = 0; i <= failing; ++i) {
        if (kSettingsCatalogue[i].overridable) asked.emplace_back(kSettingsCatalogue[i].name);
      }
      EXPECT_THAT(host.asked(), ElementsAreArray(asked)) << "nothing looked up after the failing entry";
    }
  }
}

TEST(LoadTest, FoundOverrideSkipsAFailingMake) {
  TracingHost host(MemoryHost::defining({{"SERVER_URL", SettingValue::text("https://x.example")}}));
  // failStep keeps its default, Make, so the load can succeed only if the found value leaves this
  // entry's make uncalled.
  host.failAt = catalogueIndex(*findEntry("SERVER_URL"));
  EXPECT_FALSE(loadSettings(host));
  EXPECT_THAT(host.made, ::testing::Not(::testing::Contains("SERVER_URL")));
}

}  // namespace
}  // namespace settings
