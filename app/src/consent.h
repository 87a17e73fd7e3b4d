#pragma once

namespace bm::app {

// Whether the user's diagnostics consent is on record (always in smoke and
// measuring runs). Reads `reporting.json` afresh on every call.
bool diagnostics_consent_given();

}  // namespace bm::app
