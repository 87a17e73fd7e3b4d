#pragma once
#include <vector>

#include "template/template_payload.h"

namespace bm::templates {

// The four templates the program ships, built in memory each call, in Korean or English:
// solo-builder, product-team, growth-crm, research-monitor.
std::vector<SystemTemplate> system_templates(bool korean);

}  // namespace bm::templates
