// The forms a text setting should have. The module binds whatever
// local_settings defines; settings-report checks a deployment's texts
// against the form its catalogue entry names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace settings {

enum class TextForm : std::uint8_t {
  Any,
  // "https://" and a host name, nothing else: no port, path, query or final "/".
  HttpsHostUrl,
  // 24 characters of standard Base64 that encode 16 bytes: 22 data characters,
  // the last of which carries only two bits, then "==".
  Base64Of16Bytes,
};

struct TextFormFacts {
  TextForm form;
  std::string_view name;  // in the exported catalogue
  // The form as a regular expression of Python's re, matched against the
  // whole text (re.match of "(?:PATTERN)\Z"). settings-report's probe checks
  // it in the interpreter, the one place that sees a secret's text.
  std::string_view pattern;
  std::string_view meaning;      // finishes "NAME is not …"
  std::string_view warningCode;  // of the report's warning about a text not of this form
};

inline constexpr TextFormFacts kTextForms[] = {
    {TextForm::Any, "any", R"([\s\S]*)", "", ""},
    // Labels of letters, digits and inner hyphens, at most 63 each and 253 in all.
    {TextForm::HttpsHostUrl, "https host url",
     R"(https://(?=[A-Za-z0-9.-]{1,253}$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)",
     "\"https://\" followed by a host name only", "url-form"},
    {TextForm::Base64Of16Bytes, "base64 of 16 bytes", R"([A-Za-z0-9+/]{21}[AQgw]==)",
     "24 characters of standard Base64 text encoding 16 bytes", "base64-form"},
};

constexpr const TextFormFacts& factsOf(TextForm form) { return kTextForms[static_cast<std::size_t>(form)]; }

static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(kTextForms); ++i) {
        if (static_cast<std::size_t>(kTextForms[i].form) != i) return false;
      }
      return true;
    }(),
    "kTextForms stands in TextForm's order");

}  // namespace settings
