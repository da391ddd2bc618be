// The load: bind every catalogue entry into a namespace, in catalogue order,
// asking the override source first for each overridable one. It is written
// once for every host; a host supplies the three parts below.
//
//   source.lookup(entry) -> LookupOutcome<Value>
//       Found with a value, or failed. A failure of any kind is the host's to
//       swallow: it leaves no trace the load could see.
//   maker.make(entry)    -> Expected<Value, Error>
//       A fresh value from the entry's built-in one.
//   ns.bind(entry, value) -> std::optional<Error>
//       Binds the entry's name; nothing on success.
#pragma once

#include <concepts>
#include <optional>
#include <utility>

#include "settings/catalogue.h"
#include "values/expected.h"

namespace settings {

template <class Value>
class LookupOutcome {
 public:
  static LookupOutcome found(Value value) { return LookupOutcome(std::move(value)); }
  static LookupOutcome failed() { return LookupOutcome(); }

  bool isFound() const { return value_.has_value(); }
  Value& value() { return *value_; }

 private:
  LookupOutcome() = default;
  explicit LookupOutcome(Value value) : value_(std::move(value)) {}
  std::optional<Value> value_;
};

// Which step of an entry stopped a load; lookups never stop one.
enum class LoadStep { Make, Bind };

template <class Error>
struct LoadFailure {
  Error error;
  const CatalogueEntry* entry;
  LoadStep step;
};

template <class Error>
class LoadResult {
 public:
  static LoadResult complete() { return LoadResult(); }
  static LoadResult failed(Error error, const CatalogueEntry& entry, LoadStep step) {
    return LoadResult(LoadFailure<Error>{std::move(error), &entry, step});
  }

  bool isComplete() const { return !failure_.has_value(); }
  const LoadFailure<Error>& failure() const { return *failure_; }

 private:
  LoadResult() = default;
  explicit LoadResult(LoadFailure<Error> failure) : failure_(std::move(failure)) {}
  std::optional<LoadFailure<Error>> failure_;
};

template <class S, class Value>
concept OverrideSource = requires(S& source, const CatalogueEntry& entry) {
  { source.lookup(entry) } -> std::same_as<LookupOutcome<Value>>;
};

template <class M, class Value, class Error>
concept ValueMaker = requires(M& maker, const CatalogueEntry& entry) {
  { maker.make(entry) } -> std::same_as<Expected<Value, Error>>;
};

template <class N, class Value, class Error>
concept NamespaceBinder = requires(N& ns, const CatalogueEntry& entry, Value value) {
  { ns.bind(entry, std::move(value)) } -> std::same_as<std::optional<Error>>;
};

template <class Value, class Error, class N, class M, class S>
requires NamespaceBinder<N, Value, Error> && ValueMaker<M, Value, Error> && OverrideSource<S, Value> LoadResult<Error>
loadSettings(N& ns, M& maker, S& source) {
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    std::optional<Value> value;
    if (entry.overridable) {
      LookupOutcome<Value> outcome = source.lookup(entry);
      if (outcome.isFound()) value.emplace(std::move(outcome.value()));
    }
    // The built-in value is made only when no override was found.
    if (!value) {
      Expected<Value, Error> made = maker.make(entry);
      if (!made) return LoadResult<Error>::failed(std::move(made.error()), entry, LoadStep::Make);
      value.emplace(std::move(*made));
    }
    if (std::optional<Error> failure = ns.bind(entry, std::move(*value))) {
      return LoadResult<Error>::failed(std::move(*failure), entry, LoadStep::Bind);
    }
  }
  return LoadResult<Error>::complete();
}

}  // namespace settings
