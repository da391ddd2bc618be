// Texts made safe for the operator's terminal. Everything the report prints
// passes one of these: the command line's and the system's texts printable(),
// the probe's texts in a line of the report's terminalLine(), the finished
// table terminalSafe().
#pragma once

#include <string>
#include <string_view>

namespace settings::report {

// A text from the command line or the system, as safe to print: anything but
// printable ASCII as \xNN.
std::string printable(std::string_view text);

// A text made from the probe's reply, safe for a terminal once more. The
// probe escapes every text of the deployment, but local_settings runs in the
// same interpreter and could write a reply of its own: control,
// bidirectional-format and line-separator characters (all but the newline),
// and bytes that are no UTF-8, become \xNN or \uNNNN.
std::string terminalSafe(std::string_view text);

// terminalSafe, the newline escaped too: a text of the probe's quoted in a
// line of the report's own, which no text can split.
std::string terminalLine(std::string_view text);

}  // namespace settings::report
