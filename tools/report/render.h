// What settings-report prints: the judged settings as a table for the
// operator or as the --json document for other programs (its shape is
// kDocumentFields, protocol.h), the failure document of an exit that shows
// no settings, and the template of a local_settings.py. Every text from the
// deployment came printable from the probe; the table is made safe for a
// terminal once more where it is printed.
#pragma once

#include <string>

#include "failure.h"
#include "judge.h"
#include "launch.h"
#include "options.h"

namespace settings::report {

std::string renderJson(const Report& report, const Launch& launch);

std::string renderTable(const Report& report, const Launch& launch, const Options& options);

// {"format": …, "failure": {"exit": …, "message": …}}, the message as the
// line on stderr says it.
std::string renderFailure(const Failure& failure);

// A local_settings.py that changes nothing: each overridable setting
// commented out at its built-in value, the secrets empty.
std::string renderTemplate();

}  // namespace settings::report
