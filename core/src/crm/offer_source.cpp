/*
 * Registers a reader that loads the CRM anew on each call and moves the few fields the hub needs
 * out of that local store, which is discarded afterwards, so the strings need no copying.
 */
#include "crm/offer_source.h"

#include "crm/contacts_db.h"
#include "hub/stale_offers.h"

namespace bm::crm {

void install_offer_source() {
  hub::set_offer_source_reader([](const std::filesystem::path& folder) {
    CrmStore store = load_crm(folder);
    hub::OfferSource out;
    for (auto& a : store.accounts) out.accounts.push_back({std::move(a.id), std::move(a.name)});
    for (auto& d : store.deals)
      out.deals.push_back({std::move(d.id), std::move(d.title), std::move(d.account), std::move(d.stage), std::move(d.topic)});
    for (auto& a : store.activities) out.activities.push_back({std::move(a.deal), std::move(a.source), a.at});
    return out;
  });
}

}  // namespace bm::crm
