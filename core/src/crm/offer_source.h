#pragma once

namespace bm::crm {

// Hands the briefing the CRM store to find unanswered offers in; the desktop program
// calls it at start-up.
void install_offer_source();

}  // namespace bm::crm
