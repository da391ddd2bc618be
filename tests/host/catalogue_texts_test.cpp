/*
 * Tests the pool of texts built from the catalogue and the binding's own names. The first test
 * checks the finished tables against the real catalogue, the second runs the collecting step on a
 * small fixture, and the third checks which texts count as identifiers.
 */
#include "host/catalogue_texts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace settings::host {
namespace {

using ::testing::ElementsAreArray;

TEST(CatalogueTextsTest, HoldEveryTextOnceAndIndexEachEntryAndName) {
  // Views compare by content, so a text stored twice would make the set smaller than the table.
  const std::set<std::string_view> distinct(kTexts.begin(), kTexts.end());
  EXPECT_EQ(distinct.size(), kTexts.size());
  for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
    const CatalogueEntry& entry = kSettingsCatalogue[i];
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_EQ(kTexts[kEntryTexts[i].name], entry.name);
    // A record type keeps its name in the same member as a text, so both kinds are checked through
    // one index.
    if (entry.builtin.kind == ValueKind::Text || entry.builtin.kind == ValueKind::RecordType) {
      EXPECT_EQ(kTexts[kEntryTexts[i].text], entry.builtin.text);
    }
    // The span is empty for kinds other than text lists, so the loop then does nothing.
    for (std::size_t k = 0; k < entry.builtin.texts.size(); ++k) {
      EXPECT_EQ(kTexts[kEntryTexts[i].items[k]], entry.builtin.texts[k]);
    }
  }
  for (std::size_t i = 0; i < kHostNames.size(); ++i) EXPECT_EQ(kTexts[kHostNameTexts[i]], kHostNames[i]);
}

TEST(CatalogueTextsTest, ABuiltInTextEqualToANameOfTheBindingIsThatName) {
  // Static storage lets the constexpr catalogue below hold a span over this array.
  static constexpr std::string_view kItems[] = {"__module__", "object"};
  static constexpr CatalogueEntry kCatalogue[] = {
      {.name = "A", .builtin = textValue("object"), .overridable = true, .description = "a text"},
      {.name = "B", .builtin = textListValue(kItems), .overridable = false, .description = "a list"},
      {.name = "settings", .builtin = recordTypeValue("settings"), .overridable = false, .description = "a type"},
  };
  TextPool pool = collectTexts(kCatalogue);
  // Only the first pool.size elements are in use, so the rest are left out of the comparison.
  const std::vector<std::string_view> texts(pool.texts.begin(), pool.texts.begin() + pool.size);
  // The fixture's texts in its order, then each of the binding's names that
  // none of them already is.
  std::vector<std::string_view> expected = {"A", "object", "B", "__module__", "settings"};
  // "settings" is both the third entry's name and its record type's name, yet is expected once.
  for (std::string_view name : kHostNames) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) expected.push_back(name);
  }
  EXPECT_THAT(texts, ElementsAreArray(expected));
  const std::size_t size = pool.size;
  // Adding a text already present must leave the size unchanged.
  for (std::string_view name : kHostNames) pool.add(name);
  EXPECT_EQ(pool.size, size) << "every name is in the pool already";
}

TEST(CatalogueTextsTest, IdentifierTextsAreLettersDigitsAndUnderscoresNotStartingWithADigit) {
  struct Case {
    std::string_view text;
    bool identifier;
  };
  // The false cases cover the empty text, a leading digit, punctuation, a space and letters
  // outside ASCII.
  const Case cases[] = {
      {"stable", true}, {"FatFS", true},   {"_private", true},     {"x1", true},   {"__module__", true},
      {"", false},      {"1x", false},     {"1.16.5", false},      {"a-b", false}, {"Device ID:", false},
      {"a b", false},   {"/dev/x", false}, {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isIdentifierText(c.text), c.identifier) << c.text;
}

}  // namespace
}  // namespace settings::host
