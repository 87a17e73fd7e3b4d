/*
 * Keeps one label per thread; nested scopes each save the label they replace and restore it on
 * leaving, innermost first.
 */
#include "reliability/thread_activity.h"

#include <utility>

namespace bm::reliability {

namespace {
thread_local std::string t_label;
}

const std::string& thread_activity_label() { return t_label; }

ActivityLabel::ActivityLabel(std::string label) : m_previous(std::exchange(t_label, std::move(label))) {}

ActivityLabel::~ActivityLabel() { t_label = std::move(m_previous); }

}  // namespace bm::reliability
