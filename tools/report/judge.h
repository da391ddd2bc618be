// Judging what the probe found against the catalogue: what each setting is,
// where it came from, and the warnings. The reply has the table's shape by
// now (hasReplyShape): judging reads its fields without checking them again.
// It prints only what the probe's seal let through, and a secret as its
// length alone.
#pragma once

#include <string>
#include <vector>

#include "shape.h"
#include "settings/catalogue.h"

namespace settings::report {

struct Warning {
  std::string code;
  std::string name;
  std::string message;
};

// One setting as judged.
struct Row {
  const CatalogueEntry* entry;
  Json value;         // as the JSON document shows it
  std::string shown;  // as the table shows it
  Json kind;          // a word of kKinds, or null where the setting is not bound
  bool fromLocal;
  bool differs;  // from its built-in value
};

struct Report {
  Json facts;  // the reply
  std::vector<Row> rows;
  std::vector<Warning> warnings;
};

Report judge(Json reply);

// "ValueError: bad value, /deploy/local_settings.py, line 3": local_settings'
// failure as the reply holds it.
std::string failureText(const Json& local);

}  // namespace settings::report
