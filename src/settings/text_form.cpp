/*
 * Tests a whole text against its form's pattern, compiling the regular expression anew on each
 * call.
 */
#include "settings/text_form.h"

#include <regex>

namespace settings {

bool TextFormFacts::matches(std::string_view text) const {
  if (form == TextForm::Any) return true;
  const std::regex whole(pattern.begin(), pattern.end(), std::regex::ECMAScript);
  return std::regex_match(text.begin(), text.end(), whole);
}

}  // namespace settings
