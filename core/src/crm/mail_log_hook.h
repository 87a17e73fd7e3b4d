#pragma once

namespace bm::crm {

// Gives the mail code the CRM's mail log, so sent and received mail are noted on their
// contacts; both programs call it at start-up.
void install_mail_crm_log();

}  // namespace bm::crm
