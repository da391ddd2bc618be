#include "judge.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "protocol.h"

namespace settings::report {
namespace {

// A warning's message: its text from the table, in one pass, each {KEY}
// replaced by its value. A value is never looked at again: a marker inside
// one (a type named "Odd{builtin}Type") stays the text it is, and the time
// is the template's and the values' length. A marker without a value stays.
std::string message(WarningCode code, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  const std::string_view text = factsOf(code).message;
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const std::string_view marker = text.substr(open + 1, close - open - 1);
    const auto value =
        std::find_if(values.begin(), values.end(), [&](const auto& item) { return item.first == marker; });
    if (value != values.end()) {
      out.append(value->second);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  return out;
}

void warn(std::vector<Warning>& warnings, WarningCode code, const std::string& name, std::string text) {
  warnings.push_back({std::string(factsOf(code).code), name, std::move(text)});
}

// The probe says which setting, if any, the name is a near miss of.
std::string unknownNameMessage(const std::string& name, const Json& suggested) {
  const std::string suggestion = suggested.is_string() ? "; did you mean " + suggested.get<std::string>() + "?" : "";
  return message(WarningCode::UnknownName, {{"NAME", name}, {"suggestion", suggestion}});
}

// What a secret's value is, without its text: the probe sends a secret's
// text's length alone.
std::string secretShown(const Json& fact) {
  const Json& length = fact[key("settings[].length")];
  if (!length.is_number_integer()) return "(set, not text)";
  const auto characters = length.get<long long>();
  return characters == 0   ? "(empty)"
         : characters == 1 ? "(set, 1 character)"
                           : "(set, " + std::to_string(characters) + " characters)";
}

// What is wrong with local_settings as a whole: its failure, the fixed
// settings it defines, the names it defines that are no setting.
void judgeLocal(const Json& facts, std::vector<Warning>& warnings) {
  const Json& local = facts[key("local_settings")];
  const Json& settings = facts[key("settings")];
  if (local[key("local_settings.status")] == word(Words::Statuses, "failed")) {
    warn(warnings, WarningCode::LoadFailed, "local_settings",
         message(WarningCode::LoadFailed, {{"failure", failureText(local)}}));
  }
  for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
    const std::string name(kSettingsCatalogue[i].name);
    if (!kSettingsCatalogue[i].overridable && !settings[i].is_null() &&
        settings[i][factKey(WarningCode::FixedName)].get<bool>()) {
      warn(warnings, WarningCode::FixedName, name, message(WarningCode::FixedName, {{"NAME", name}}));
    }
  }
  for (const Json& item : local[key("local_settings.names")]) {
    const std::string name = item[key("local_settings.names[].name")];
    if (item[factKey(WarningCode::UnknownName)].get<bool>()) {
      warn(warnings, WarningCode::UnknownName, name,
           unknownNameMessage(name, item[key("local_settings.names[].suggestion")]));
    }
  }
}

// The warnings of one bound setting: not taken, of another kind, not of its form.
void judgeFact(const Row& row, const Json& fact, bool loaded, std::vector<Warning>& warnings) {
  const CatalogueEntry& entry = *row.entry;
  const std::string name(entry.name);
  // Asked only after a successful load. When the status is "failed", judgeLocal has already given
  // the one warning that explains it.
  if (entry.overridable && fact[key("settings[].defined")].get<bool>() &&
      !fact[factKey(WarningCode::NotTaken)].get<bool>() && loaded) {
    warn(warnings, WarningCode::NotTaken, name, message(WarningCode::NotTaken, {{"NAME", name}}));
  }
  const std::string builtinKind(kindName(entry.builtin.kind));
  if (row.fromLocal && row.kind != builtinKind) {
    const std::string kind = row.kind == kSupplied ? fact[key("settings[].type")] : row.kind;
    warn(warnings, WarningCode::KindChanged, name,
         message(WarningCode::KindChanged, {{"NAME", name}, {"kind", kind}, {"builtin", builtinKind}}));
  }
  // A secret's form is checked only where a deployment set it: the built-in one is empty.
  const TextFormFacts& form = settings::factsOf(entry.form);
  // Compared with false, not read with get<bool>(): a null is not equal to false and so gives no
  // warning, where get<bool>() would throw.
  if (entry.form != TextForm::Any && (row.fromLocal || !entry.secret) && fact[factKey(WarningCode::Form)] == false) {
    // The code comes from the text form's own facts, so warn(), which takes it from the
    // WarningCode, does not fit here.
    warnings.push_back({std::string(form.warningCode), name,
                        message(WarningCode::Form, {{"NAME", name}, {"meaning", std::string(form.meaning)}})});
  }
}

// One setting as found: null where the module lacks it.
Row judgeSetting(const CatalogueEntry& entry, const Json& fact, bool loaded, std::vector<Warning>& warnings) {
  // These values stand for a setting the module lacks: null value and kind, and counted as
  // differing from the built-in value.
  Row row{&entry, nullptr, "(not bound)", nullptr, false, true};
  if (fact.is_null()) return row;
  row.shown = entry.secret ? secretShown(fact) : fact[key("settings[].shown")].get<std::string>();
  // A secret's JSON value is the same length-only text that the table shows; its raw value field
  // is not copied into the row.
  row.value = entry.secret ? Json(row.shown) : fact[key("settings[].value")];
  row.kind = fact[key("settings[].kind")];
  row.fromLocal = entry.overridable && fact[key("settings[].bound")].get<bool>();
  row.differs = !fact[key("settings[].builtin")].get<bool>();
  // judgeFact reads row.kind and row.fromLocal, so both must be set before this call.
  judgeFact(row, fact, loaded, warnings);
  return row;
}

// Each secret whose text the probe could not know, and why.
void judgeSecrets(const Json& settings, std::vector<Warning>& warnings) {
  for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
    // A null reason means there is nothing to report for this setting.
    if (settings[i].is_null() || settings[i][factKey(WarningCode::SecretUnknown)].is_null()) continue;
    const std::string name(kSettingsCatalogue[i].name);
    const std::string why = settings[i][factKey(WarningCode::SecretUnknown)];
    warn(warnings, WarningCode::SecretUnknown, name,
         message(WarningCode::SecretUnknown, {{"NAME", name}, {"why", why}}));
  }
}

}  // namespace

std::string failureText(const Json& local) {
  // Type and message must be strings, as get<std::string>() throws on anything else. File and line
  // may be null, and each is then left out of the text.
  const Json& error = local[key("local_settings.error")];
  std::string text = error[key("local_settings.error.type")].get<std::string>() + ": " +
                     error[key("local_settings.error.message")].get<std::string>();
  if (const Json& file = error[key("local_settings.error.file")]; file.is_string()) {
    text += ", " + file.get<std::string>();
  }
  if (const Json& line = error[key("local_settings.error.line")]; line.is_number()) {
    text += ", line " + std::to_string(line.get<long long>());
  }
  return text;
}

Report judge(Json reply) {
  Report report;
  // Moved first, because the references taken below point into report.facts, which must not be
  // changed while the passes run.
  report.facts = std::move(reply);
  const Json& settings = report.facts[key("settings")];
  const bool loaded =
      report.facts[key("local_settings")][key("local_settings.status")] == word(Words::Statuses, "loaded");
  judgeLocal(report.facts, report.warnings);
  for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
    report.rows.push_back(judgeSetting(kSettingsCatalogue[i], settings[i], loaded, report.warnings));
  }
  judgeSecrets(settings, report.warnings);
  return report;
}

}  // namespace settings::report
