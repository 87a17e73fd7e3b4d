/*
 * Tells whether a text carries a heading of the requirement template in some interface language,
 * by searching it for the entries of a fixed table without regard to letter case. The text and the
 * table's headings go through the same lowering, so the two sides stay comparable. The table is
 * also handed out as a read-only view.
 */
#include "calendar/requirement_headings.h"

#include <string>

#include "system/text.h"

namespace bm::calendar {
namespace {

// One row per interface language, in the order the languages are listed everywhere else.
constexpr RequirementHeadings kHeadings[] = {
    {"ar", "المتطلبات", "معايير القبول"},
    {"ca", "Requisits", "Criteris d'acceptació"},
    {"cs", "Požadavky", "Kritéria přijetí"},
    {"da", "Krav", "Acceptkriterier"},
    {"de", "Anforderungen", "Akzeptanzkriterien"},
    {"el", "Απαιτήσεις", "Κριτήρια αποδοχής"},
    {"en", "Requirements", "Acceptance Criteria"},
    {"en-AU", "Requirements", "Acceptance Criteria"},
    {"en-GB", "Requirements", "Acceptance Criteria"},
    {"es", "Requisitos", "Criterios de aceptación"},
    {"es-419", "Requisitos", "Criterios de aceptación"},
    {"fi", "Vaatimukset", "Hyväksymiskriteerit"},
    {"fr", "Exigences", "Critères d'acceptation"},
    {"fr-CA", "Exigences", "Critères d'acceptation"},
    {"he", "דרישות", "קריטריוני קבלה"},
    {"hi", "आवश्यकताएँ", "स्वीकृति मानदंड"},
    {"hr", "Zahtjevi", "Kriteriji prihvaćanja"},
    {"hu", "Követelmények", "Elfogadási kritériumok"},
    {"id", "Persyaratan", "Kriteria Penerimaan"},
    {"it", "Requisiti", "Criteri di accettazione"},
    {"ja", "要件", "受け入れ基準"},
    {"ko", "주요 요구사항", "완료 기준"},
    {"ms", "Keperluan", "Kriteria Penerimaan"},
    {"nb", "Krav", "Akseptansekriterier"},
    {"nl", "Vereisten", "Acceptatiecriteria"},
    {"pl", "Wymagania", "Kryteria akceptacji"},
    {"pt-BR", "Requisitos", "Critérios de aceitação"},
    {"pt-PT", "Requisitos", "Critérios de aceitação"},
    {"ro", "Cerințe", "Criterii de acceptare"},
    {"ru", "Требования", "Критерии приемки"},
    {"sk", "Požiadavky", "Kritériá prijatia"},
    {"sl", "Zahteve", "Merila za sprejem"},
    {"sv", "Krav", "Acceptanskriterier"},
    {"th", "ข้อกำหนด", "เกณฑ์การยอมรับ"},
    {"tr", "Gereksinimler", "Kabul Kriterleri"},
    {"uk", "Вимоги", "Критерії приймання"},
    {"vi", "Yêu cầu", "Tiêu chí chấp nhận"},
    {"zh-Hans", "需求", "验收标准"},
    {"zh-Hant", "需求", "驗收標準"},
    {"zh-HK", "需求", "驗收準則"},
};

// Lowering a capital sigma always gives the medial form, so a heading written in capitals
// would miss one that ends on the final form; both sides use the medial form.
std::string lower_for_search(std::string_view text) {
  std::string lower = system::to_lower(text);
  // Both sigmas take two bytes in UTF-8, so a replacement keeps the length and the search can go
  // on from the same position. The table's "αποδοχής" ends on the final form while "ΑΠΟΔΟΧΉΣ"
  // lowers to a medial ending; after the loop both end on the medial one.
  constexpr std::string_view kFinalSigma = "\u03c2", kSigma = "\u03c3";
  for (auto at = lower.find(kFinalSigma); at != std::string::npos; at = lower.find(kFinalSigma, at))
    lower.replace(at, kFinalSigma.size(), kSigma);
  return lower;
}

}  // namespace

// The view points at a constexpr array of string literals, so callers may keep it for the whole
// run.
std::span<const RequirementHeadings> requirement_template_headings() { return kHeadings; }

// A plain substring search: one heading is enough, and it may sit inside a longer line such as "##
// Requirements (draft)".
bool has_requirement_headings(std::string_view text) {
  const std::string lower = lower_for_search(text);
  for (const auto& row : kHeadings) {
    for (std::string_view heading : {row.requirements, row.acceptance_criteria})
      if (lower.find(lower_for_search(heading)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace bm::calendar
