#include "settings/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/catalogue.h"
#include "settings/memory_host.h"

namespace settings {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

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
  SettingsNamespace ns;
  MemoryOverrideSource source = MemoryOverrideSource::absent();
  ASSERT_TRUE(loadSettings(ns, source).isComplete());
  EXPECT_EQ(ns.size(), kSettingsCatalogue.size());
  expectBuiltinsExcept(ns);
  EXPECT_THAT(source.asked(), ElementsAreArray(overridableNames()));
}

TEST(LoadTest, EachListSettingGetsAListOfItsOwn) {
  SettingsNamespace ns;
  MemoryOverrideSource source = MemoryOverrideSource::absent();
  ASSERT_TRUE(loadSettings(ns, source).isComplete());
  const std::vector<std::string> listNames = names([](const CatalogueEntry& e) {
    return e.builtin.kind == ValueKind::TextList;
  });
  // A change to one list, even to one of equal texts, shows in no other.
  for (const std::string& changed : listNames) {
    SCOPED_TRACE(changed);
    loaded(ns, changed).asTextList().push_back("custom");
    EXPECT_EQ(loaded(ns, changed).asTextList().back(), "custom");
    expectBuiltinsExcept(ns, {changed});
    loaded(ns, changed).asTextList().pop_back();
  }
  SettingsNamespace again;
  ASSERT_TRUE(loadSettings(again, source).isComplete());
  for (const std::string& name : listNames) EXPECT_FALSE(loaded(again, name).sharesListWith(loaded(ns, name))) << name;
}

TEST(LoadTest, OverridesReplaceOnlyTheirOwnSettingsUnchanged) {
  SettingValue firmware = SettingValue::textList({"orbelt"});
  SettingsNamespace ns;
  MemoryOverrideSource source = MemoryOverrideSource::defining({
      {"SERVER_URL", SettingValue::text("https://updates.internal.example")},
      {"FIRMWARE_TYPES", firmware},
  });
  ASSERT_TRUE(loadSettings(ns, source).isComplete());
  EXPECT_EQ(loaded(ns, "SERVER_URL"), SettingValue::text("https://updates.internal.example"));
  EXPECT_TRUE(loaded(ns, "FIRMWARE_TYPES").sharesListWith(firmware)) << "bound as supplied, not copied";
  expectBuiltinsExcept(ns, {"SERVER_URL", "FIRMWARE_TYPES"});
  EXPECT_EQ(source.loads(), 1) << "a source that loaded is kept";
}

TEST(LoadTest, FoundValuesAreBoundWhateverTheirKind) {
  struct Case {
    const char* name;
    SettingValue value;
  };
  const Case cases[] = {
      {"DEBUG", SettingValue::integer(1)},
      {"TOOL_VERSION", SettingValue::supplied("None")},
      {"FILESYSTEM_TYPES", SettingValue::text("FatFS")},
      {"AUTH_PWD", SettingValue::text("c2VjcmV0LXBhc3N3b3JkIQ==")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsNamespace ns;
    MemoryOverrideSource source = MemoryOverrideSource::defining({{c.name, c.value}});
    ASSERT_TRUE(loadSettings(ns, source).isComplete());
    EXPECT_EQ(loaded(ns, c.name), c.value);
    expectBuiltinsExcept(ns, {c.name});
  }
}

TEST(LoadTest, SourceFailingToLoadIsLoadedAfreshForEachOverridableEntry) {
  SettingsNamespace ns;
  MemoryOverrideSource source = MemoryOverrideSource::failingToLoad();
  ASSERT_TRUE(loadSettings(ns, source).isComplete());
  EXPECT_EQ(source.loads(), static_cast<int>(overridableNames().size()));
  expectBuiltinsExcept(ns);
}

TEST(LoadTest, FixedAndUnknownNamesInTheSourceChangeNothing) {
  SettingsNamespace ns;
  std::map<std::string, SettingValue, std::less<>> defined = {
      {"SERVER_ULR", SettingValue::text("https://typo.example")},
      {"debug", SettingValue::boolean(true)},
  };
  for (const std::string& fixed : names([](const CatalogueEntry& e) { return !e.overridable; })) {
    defined.emplace(fixed, SettingValue::supplied("from the source"));
  }
  MemoryOverrideSource source = MemoryOverrideSource::defining(std::move(defined));
  ASSERT_TRUE(loadSettings(ns, source).isComplete());
  EXPECT_EQ(ns.size(), kSettingsCatalogue.size());
  expectBuiltinsExcept(ns);
  EXPECT_THAT(source.asked(), ElementsAreArray(overridableNames())) << "fixed names are never asked";
}

// A host part that records what the load does and can fail at one step of
// one entry.
struct Trace {
  SettingsNamespace ns;
  std::vector<std::string> made;
  std::optional<std::size_t> failAt;
  LoadStep failStep = LoadStep::Make;

  bool failsHere(const CatalogueEntry& entry, LoadStep step) const {
    return failAt == catalogueIndex(entry) && failStep == step;
  }
};

struct TracingMaker {
  Trace& trace;
  Expected<SettingValue, std::string> make(const CatalogueEntry& entry) {
    trace.made.emplace_back(entry.name);
    if (trace.failsHere(entry, LoadStep::Make)) return unexpected(std::string("no memory for ") + entry.name.data());
    return settings::make(entry.builtin);
  }
};

struct TracingBinder {
  Trace& trace;
  std::optional<std::string> bind(const CatalogueEntry& entry, SettingValue value) {
    if (trace.failsHere(entry, LoadStep::Bind)) return std::string("bind refused");
    settings::bind(trace.ns, entry.name, std::move(value));
    return std::nullopt;
  }
};

// Checks, at every lookup, that every earlier entry is bound already.
struct OrderCheckingSource {
  Trace& trace;
  MemoryOverrideSource inner;
  LookupOutcome<SettingValue> lookup(const CatalogueEntry& entry) {
    for (const CatalogueEntry& earlier : kSettingsCatalogue) {
      if (&earlier == &entry) break;
      EXPECT_TRUE(settings::lookup(trace.ns, earlier.name).has_value()) << earlier.name << " before " << entry.name;
    }
    EXPECT_FALSE(settings::lookup(trace.ns, entry.name).has_value());
    return inner.lookup(entry);
  }
};

LoadResult<std::string> tracedLoad(Trace& trace, OrderCheckingSource& source) {
  TracingMaker maker{trace};
  TracingBinder binder{trace};
  return loadSettings<SettingValue, std::string>(binder, maker, source);
}

TEST(LoadTest, BuiltInsAreMadeOnlyWhenNoOverrideWasFound) {
  Trace trace;
  OrderCheckingSource source{trace, MemoryOverrideSource::defining({
                                        {"FIRMWARE_TYPES", SettingValue::textList({"orbelt"})},
                                        {"AUTH_PWD", SettingValue::text("x")},
                                    })};
  ASSERT_TRUE(tracedLoad(trace, source).isComplete());
  std::vector<std::string> expected = names([](const CatalogueEntry& e) { return e.name != "FIRMWARE_TYPES"; });
  std::erase(expected, "AUTH_PWD");
  EXPECT_THAT(trace.made, ElementsAreArray(expected));
}

TEST(LoadTest, FailureStopsAtItsEntryWithExactlyTheEarlierNamesBound) {
  for (LoadStep step : {LoadStep::Make, LoadStep::Bind}) {
    for (std::size_t failing = 0; failing < kSettingsCatalogue.size(); ++failing) {
      const CatalogueEntry& entry = kSettingsCatalogue[failing];
      SCOPED_TRACE(std::string(entry.name) + (step == LoadStep::Make ? " make" : " bind"));
      Trace trace;
      trace.failAt = failing;
      trace.failStep = step;
      // The source fails every time: a failing make after a failed lookup
      // must still stop the load.
      OrderCheckingSource source{trace, MemoryOverrideSource::failingToLoad()};

      LoadResult<std::string> result = tracedLoad(trace, source);

      ASSERT_FALSE(result.isComplete());
      EXPECT_EQ(result.failure().entry, &entry);
      EXPECT_EQ(result.failure().step, step);
      EXPECT_FALSE(result.failure().error.empty());
      EXPECT_EQ(trace.ns.size(), failing);
      for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
        EXPECT_EQ(lookup(trace.ns, kSettingsCatalogue[i].name).has_value(), i < failing) << kSettingsCatalogue[i].name;
      }
      EXPECT_EQ(trace.made.size(), failing + 1) << "nothing made after the failing entry";
      std::vector<std::string> asked;
      for (std::size_t i = 0; i <= failing; ++i) {
        if (kSettingsCatalogue[i].overridable) asked.emplace_back(kSettingsCatalogue[i].name);
      }
      EXPECT_THAT(source.inner.asked(), ElementsAreArray(asked)) << "nothing looked up after the failing entry";
    }
  }
}

TEST(LoadTest, FoundOverrideSkipsAFailingMake) {
  Trace trace;
  trace.failAt = catalogueIndex(*findEntry("SERVER_URL"));
  OrderCheckingSource source{trace,
                             MemoryOverrideSource::defining({{"SERVER_URL", SettingValue::text("https://x.example")}})};
  EXPECT_TRUE(tracedLoad(trace, source).isComplete());
  EXPECT_THAT(trace.made, ::testing::Not(::testing::Contains("SERVER_URL")));
}

}  // namespace
}  // namespace settings
