/*
 * Checks the values and the namespace that a load fills: names missing or bound twice, equality
 * across kinds, and when two values share a list. A copy shares its list with the original, so a
 * change through one shows in the other, while make() starts a new list each time.
 */
#include "values/setting_value.h"

#include <gtest/gtest.h>

#include "values/builtin_value.h"

namespace settings {
namespace {

TEST(SettingsNamespaceTest, UnboundNameIsAbsentNotEmpty) {
  SettingsNamespace ns;
  bind(ns, "AUTH_PWD", SettingValue::text(""));
  EXPECT_FALSE(lookup(ns, "SERVER_URL").has_value());
  ASSERT_TRUE(lookup(ns, "AUTH_PWD").has_value());
  EXPECT_EQ(*lookup(ns, "AUTH_PWD"), SettingValue::text(""));
}

TEST(SettingsNamespaceTest, SecondBindingReplacesTheFirst) {
  SettingsNamespace ns;
  bind(ns, "DEBUG", SettingValue::boolean(false));
  bind(ns, "DEBUG", SettingValue::integer(1));
  EXPECT_EQ(ns.size(), 1U);
  EXPECT_EQ(*lookup(ns, "DEBUG"), SettingValue::integer(1));
}

TEST(SettingValueTest, TextNeverEqualsTheIntegerItSpells) {
  EXPECT_NE(SettingValue::text("921600"), SettingValue::integer(921600));
  // The kind takes part in equality, unlike in Python, where 0 == False holds.
  EXPECT_NE(SettingValue::integer(0), SettingValue::boolean(false));
  EXPECT_NE(SettingValue::text("Stable"), SettingValue::text("stable"));
}

TEST(SettingValueTest, MakeBuildsANewListEachTime) {
  static constexpr std::string_view kTexts[] = {"921600", "115200"};
  const BuiltinValue list = textListValue(kTexts);
  SettingValue first = make(list);
  SettingValue second = make(list);
  ASSERT_EQ(first, second);
  // Equal texts in separate lists: the push below must change neither second nor what make()
  // builds next.
  EXPECT_FALSE(first.sharesListWith(second));
  first.asTextList().push_back("9600");
  EXPECT_EQ(second, make(list));
}

TEST(SettingValueTest, CopiesOfAValueShareItsList) {
  SettingValue list = SettingValue::textList({"FatFS"});
  SettingValue holder = list;
  holder.asTextList().push_back("LittleFS");
  EXPECT_TRUE(list.sharesListWith(holder));
  EXPECT_EQ(list.asTextList().size(), 2U);
}

}  // namespace
}  // namespace settings
