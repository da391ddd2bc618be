// The forms a text setting should have. The module binds whatever
// local_settings defines; settings-report checks a deployment's texts
// against the form its catalogue entry names.
#pragma once

#include <algorithm>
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

constexpr bool hasHttpsHostUrlForm(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return false;
  std::string_view host = text.substr(kScheme.size());
  if (host.empty() || host.size() > 253) return false;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    host = host.substr(dot + 1);
  }
}

constexpr bool hasBase64Of16BytesForm(std::string_view text) {
  auto base64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  return text.size() == 24 && text.substr(22) == "==" && std::all_of(text.begin(), text.begin() + 22, base64) &&
         std::string_view("AQgw").find(text[21]) != std::string_view::npos;
}

struct TextFormFacts {
  TextForm form;
  std::string_view name;  // in the exported catalogue
  bool (*matches)(std::string_view text);
  std::string_view meaning;      // finishes "NAME is not …"
  std::string_view warningCode;  // of the report's warning about a text not of this form
};

inline constexpr TextFormFacts kTextForms[] = {
    {TextForm::Any, "any", [](std::string_view) { return true; }, "", ""},
    {TextForm::HttpsHostUrl, "https host url", hasHttpsHostUrlForm, "\"https://\" followed by a host name only",
     "url-form"},
    {TextForm::Base64Of16Bytes, "base64 of 16 bytes", hasBase64Of16BytesForm,
     "24 characters of standard Base64 text encoding 16 bytes", "base64-form"},
};

constexpr const TextFormFacts& factsOf(TextForm form) { return kTextForms[static_cast<std::size_t>(form)]; }

static_assert([] {
  for (std::size_t i = 0; i < std::size(kTextForms); ++i) {
    if (static_cast<std::size_t>(kTextForms[i].form) != i) return false;
  }
  return true;
}(), "kTextForms stands in TextForm's order");

}  // namespace settings
