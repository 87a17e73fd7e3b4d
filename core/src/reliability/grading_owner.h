// A grading of one mission runs under a process owner, so that cutting the grading as
// hung stops every process its threads started. These are the grading code's names for it.
#pragma once
#include <memory>

#include "reliability/process_owner.h"

namespace bm::reliability {

using GradingOwner = ProcessOwner;

// The process owner of the calling thread, empty when it works for none; threads a
// grading starts take it over with a ProcessOwner::Scope.
inline std::shared_ptr<GradingOwner> current_grading_owner() { return current_owner(); }
// True when the calling thread works for a grading that was cut as hung.
inline bool grading_cut_as_hung() { return owner_is_cut(); }

}  // namespace bm::reliability
