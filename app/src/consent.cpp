/*
 * Answers yes in smoke and measuring runs before the stored reporting settings are even read.
 */
#include "consent.h"

#include "reliability/reporting.h"
#include "run_modes.h"
#include "system/paths.h"

namespace bm::app {

bool diagnostics_consent_given() {
  if (smoke_mode_arg() || is_measuring()) return true;
  return reliability::has_valid_consent(reliability::read_reporting_settings(system::data_dir()));
}

}  // namespace bm::app
