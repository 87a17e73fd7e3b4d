/*
 * Copies check results onto a mission's criteria, clearing fields left from earlier runs where the
 * new result replaces them, and derives the mission's grade.
 */
#include "mission/checks/check_outcomes.h"

#include <cmath>

namespace bm::mission {
namespace {

// The scale sets the decimals: 12.34 at scale 10 becomes 123.4, then 123, then 12.3.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

bool record_check_outcomes(const std::vector<CheckOutcome>& outcomes, hub::Mission& mission) {
  bool all_passed = true;
  for (const auto& outcome : outcomes) {
    // This stands before the id lookup, so a failure whose criterion is gone still blocks the
    // grade.
    if (!outcome.passed || outcome.detail) all_passed = false;
    hub::Criterion* criterion = nullptr;
    for (auto& c : mission.criteria) {
      if (c.id == outcome.criterion) {
        criterion = &c;
        break;
      }
    }
    if (!criterion) continue;
    if (!outcome.reused) criterion->seconds = rounded(outcome.seconds, 10);
    // An infrastructure error says nothing about the code, so the verdict becomes unset rather
    // than failed.
    if (outcome.detail) {
      criterion->passed.reset();
      criterion->output = *outcome.detail;
      criterion->extra.set("infra", true);
      continue;
    }
    criterion->extra.remove("infra");
    if (outcome.pass_key)
      criterion->extra.set("checkedOn", *outcome.pass_key);
    else
      criterion->extra.remove("checkedOn");
    // Nothing ran, so the seconds, load and note of the earlier run stay.
    if (outcome.reused) {
      criterion->passed = true;
      criterion->output.reset();
      continue;
    }
    criterion->passed = outcome.passed;
    if (!outcome.passed && !outcome.output.empty())
      criterion->output = outcome.output;
    else
      criterion->output.reset();
    if (outcome.load_at_start) {
      double load = rounded(*outcome.load_at_start, 100);
      // JSON has no number for infinity or NaN.
      criterion->extra.set("ranAtLoad", std::isfinite(load) ? Json(load) : Json());
    } else {
      criterion->extra.remove("ranAtLoad");
    }
    if (outcome.note)
      criterion->extra.set("note", *outcome.note);
    else
      criterion->extra.remove("note");
  }
  mission.graded = all_passed;
  return all_passed;
}

}  // namespace bm::mission
