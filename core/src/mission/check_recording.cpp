/*
 * Copies each check outcome onto the first criterion with the same id and reduces all outcomes to
 * one graded verdict. An outcome with detail leaves its criterion undecided, a reused one marks it
 * passed, and a fresh run stores its result, failure output and load.
 */
#include "mission/check_recording.h"

#include <cmath>

namespace bm::mission {

namespace {

double rounded(double value, double scale) { return std::round(value * scale) / scale; }

void record_one(const CheckOutcome& outcome, Criterion& criterion) {
  // Scale 10 keeps one decimal, so 12.34 becomes 12.3; a reused outcome leaves the stored seconds
  // as they are.
  if (!outcome.reused) criterion.seconds = rounded(outcome.seconds, 10);
  if (outcome.detail) {
    criterion.passed.reset();
    criterion.output = *outcome.detail;
    criterion.extra.set("infra", true);
    return;
  }
  criterion.extra.remove("infra");
  if (outcome.pass_key)
    criterion.extra.set("checkedOn", *outcome.pass_key);
  else
    criterion.extra.remove("checkedOn");
  if (outcome.reused) {
    criterion.passed = true;
    criterion.output.reset();
    return;
  }
  criterion.passed = outcome.passed;
  if (!outcome.passed && !outcome.output.empty())
    criterion.output = outcome.output;
  else
    criterion.output.reset();
  if (outcome.load_at_start) {
    double load = rounded(*outcome.load_at_start, 100);
    // JSON has no infinity or NaN, so such a load is stored as null.
    criterion.extra.set("ranAtLoad", std::isfinite(load) ? Json(load) : Json(nullptr));
  } else {
    criterion.extra.remove("ranAtLoad");
  }
  if (outcome.note)
    criterion.extra.set("note", *outcome.note);
  else
    criterion.extra.remove("note");
}

}  // namespace

bool record_check_outcomes(const std::vector<CheckOutcome>& outcomes, Mission& mission) {
  bool all_passed = true;
  for (const auto& outcome : outcomes) {
    // An outcome that matches no criterion still counts towards the verdict.
    all_passed = all_passed && outcome.passed;
    for (auto& criterion : mission.criteria) {
      if (criterion.id != outcome.criterion) continue;
      record_one(outcome, criterion);
      break;
    }
  }
  mission.graded = all_passed;
  return all_passed;
}

}  // namespace bm::mission
