/*
 * Replaces what a terminal would act on with visible ASCII escapes, in one pass over the bytes.
 * One path works byte by byte and keeps printable ASCII alone; the other decodes UTF-8, so that
 * readable non-ASCII text survives. A backslash passes unchanged in both, so text already escaped
 * stays as it is.
 */
#include "terminal.h"

#include <cstdio>

namespace settings::report {
namespace {

// Control, bidirectional-format and line-separator characters: a terminal
// acts on them instead of showing them.
constexpr bool actsOnTerminal(char32_t c, bool keepNewline) {
  return (c < 0x20 && !(keepNewline && c == '\n')) || (c >= 0x7f && c < 0xa0) || c == 0x61c || c == 0x200e ||
         c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      // Four characters and the terminating null, as in \x1b.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

namespace {

// The text's UTF-8, each character a terminal acts on (and each byte that is
// no UTF-8) as \xNN or \uNNNN; the newline too unless kept.
std::string escapedFor(std::string_view text, bool keepNewline) {
  std::string out;
  char escaped[16];
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
    // The length is checked first, so a sequence cut off by the end of the text is never read past
    // it.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = (code << 6) | (next & 0x3f);
    }
    // Least code point for each length, which rejects overlong forms: c0 8a decodes to 0x0a, below
    // 0x80, and becomes \xc0\x8a, not a newline.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kLeast[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    if (!valid) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", lead);
      out += escaped;
      // Skips the lead byte alone, so the bytes after it are judged afresh: e2 41 gives \xe2A.
      ++i;
      continue;
    }
    if (actsOnTerminal(code, keepNewline)) {
      std::snprintf(escaped, sizeof escaped, code < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(code));
      out += escaped;
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string terminalSafe(std::string_view text) { return escapedFor(text, true); }

std::string terminalLine(std::string_view text) { return escapedFor(text, false); }

}  // namespace settings::report
