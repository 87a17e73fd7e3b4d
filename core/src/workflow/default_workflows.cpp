#include "workflow/default_workflows.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_store.h"

namespace bm::workflow {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEssenceEn =
    "Empirically identify current strengths and maximize them by at least 10x, expand the range of what this project can do by at least 10x, reduce weaknesses and shortcomings to one-tenth, and prevent unrecognized risks at their source.";
constexpr std::string_view kEssenceGb =
    "Empirically identify current strengths and maximise them by at least 10x, expand the range of what this project can do by at least 10x, reduce weaknesses and shortcomings to one-tenth, and prevent unrecognised risks at their source.";
constexpr std::string_view kEssenceKo =
    "현재의 강점을 경험적으로 파악해 최소 10배 이상 극대화하고, 이 프로젝트가 할 수 있는 일의 범위를 최소 10배 이상 넓히고, 약점과 부족한 점은 10분의 1로 줄이며, 인식되지 않은 위험은 근원에서 막으세요.";
// The prompt of earlier versions; a step that still carries it counts as unedited.
constexpr std::string_view kEarlierEssence =
    "At the start of each daily run, measure the project’s current state and use it as today’s baseline. Identify "
    "the project’s strengths empirically (경험적으로) through hands-on testing. Implement changes that make those "
    "strengths at least 10 times as effective as they are now, expand the range of tasks the project can handle to "
    "at least 10 times what it can handle now, reduce the impact of weaknesses and shortcomings to one tenth of what "
    "it is now or less, and prevent previously unrecognized risks at their source. Verify the results against "
    "today’s baseline and record the measured changes.";

// The key of the essence default is its Korean name in every language.
constexpr std::string_view kEssenceKey = "프로젝트 본질 강화 개발";
constexpr std::string_view kEssenceFolderKey = "folder:essence";

constexpr std::array<DefaultLabels, 40> kRows = {{
    {"ar", "الإصدار", "البنود", "تحسين المنتج", "تنظيم لوحة المهام", "تعزيز جوهر المشروع", kEssenceEn},
    {"ca", "Publicació", "Incidències", "Millora del producte", "Endreçar el tauler Per fer", "Reforçar l'essència del projecte", kEssenceEn},
    {"cs", "Vydání", "Úkoly", "Zlepšování produktu", "Uklidit nástěnku K provedení", "Posílení podstaty projektu", kEssenceEn},
    {"da", "Udgivelser", "Opgaver", "Produktforbedring", "Ryd op i opgavetavlen", "Styrk projektets kerne", kEssenceEn},
    {"de", "Veröffentlichung", "Issues", "Produktverbesserung", "Offene Aufgaben aufräumen", "Projektkern stärken", kEssenceEn},
    {"el", "Κυκλοφορία", "Ζητήματα", "Βελτίωση προϊόντος", "Τακτοποίηση πίνακα εκκρεμοτήτων", "Ενίσχυση ουσίας του έργου", kEssenceEn},
    {"en", "Release", "Issues", "Product Improvement", "Tidy to do board", "Strengthen project essence", kEssenceEn},
    {"en-AU", "Release", "Issues", "Product Improvement", "Tidy to do board", "Strengthen project essence", kEssenceGb},
    {"en-GB", "Release", "Issues", "Product Improvement", "Tidy to do board", "Strengthen project essence", kEssenceGb},
    {"es", "Lanzamiento", "Incidencias", "Mejora del producto", "Ordenar el tablero Por hacer", "Reforzar la esencia del proyecto", kEssenceEn},
    {"es-419", "Lanzamiento", "Incidencias", "Mejora del producto", "Ordenar el tablero Por hacer", "Fortalecer la esencia del proyecto", kEssenceEn},
    {"fi", "Julkaisu", "Tehtävät", "Tuotteen parantaminen", "Siivoa tehtävätaulu", "Projektin ytimen vahvistaminen", kEssenceEn},
    {"fr", "Publication", "Tickets", "Amélioration produit", "Ranger le tableau À faire", "Renforcer l'essence du projet", kEssenceEn},
    {"fr-CA", "Publication", "Tickets", "Amélioration du produit", "Mettre de l'ordre dans À faire", "Renforcer l'essence du projet", kEssenceEn},
    {"he", "שחרור", "פריטים", "שיפור המוצר", "סידור לוח המשימות לביצוע", "חיזוק מהות הפרויקט", kEssenceEn},
    {"hi", "रिलीज़", "इश्यू", "उत्पाद सुधार", "करना है बोर्ड व्यवस्थित करें", "प्रोजेक्ट का मूल सार मजबूत करें", kEssenceEn},
    {"hr", "Izdanje", "Zadaci", "Unaprjeđenje proizvoda", "Uredi ploču Za napraviti", "Jačanje suštine projekta", kEssenceEn},
    {"hu", "Kiadás", "Feladatok", "Termékfejlesztés", "Teendő tábla rendbetétele", "A projekt lényegének erősítése", kEssenceEn},
    {"id", "Rilis", "Isu", "Peningkatan Produk", "Rapikan papan Akan dikerjakan", "Perkuat esensi proyek", kEssenceEn},
    {"it", "Rilascio", "Ticket", "Miglioramento prodotto", "Riordina la bacheca Da fare", "Rafforza l'essenza del progetto", kEssenceEn},
    {"ja", "リリース", "イシュー", "製品改善", "未着手ボードを整理", "プロジェクト本質強化開発", kEssenceEn},
    {"ko", "릴리스", "이슈", "제품 개선", "할 일 보드 정리", "프로젝트 본질 강화 개발", kEssenceKo},
    {"ms", "Keluaran", "Isu", "Penambahbaikan Produk", "Kemaskan papan Untuk dibuat", "Kukuhkan teras projek", kEssenceEn},
    {"nb", "Utgivelse", "Saker", "Produktforbedring", "Rydd i Å gjøre-tavlen", "Styrk prosjektets kjerne", kEssenceEn},
    {"nl", "Publicatie", "Issues", "Productverbetering", "Bord Te doen opschonen", "Kern van het project versterken", kEssenceEn},
    {"pl", "Wydania", "Zgłoszenia", "Rozwój produktu", "Uporządkuj tablicę Do zrobienia", "Wzmocnienie istoty projektu", kEssenceEn},
    {"pt-BR", "Lançamento", "Tickets", "Melhoria do produto", "Organizar o quadro A fazer", "Fortalecer a essência do projeto", kEssenceEn},
    {"pt-PT", "Lançamento", "Tickets", "Melhoria do produto", "Arrumar o quadro Por fazer", "Reforçar a essência do projeto", kEssenceEn},
    {"ro", "Lansare", "Tichete", "Îmbunătățire produs", "Curăță panoul De făcut", "Consolidarea esenței proiectului", kEssenceEn},
    {"ru", "Релиз", "Задачи", "Улучшение продукта", "Привести в порядок доску задач", "Усиление сути проекта", kEssenceEn},
    {"sk", "Vydanie", "Úlohy", "Zlepšovanie produktu", "Upratať nástenku Na vykonanie", "Posilnenie podstaty projektu", kEssenceEn},
    {"sl", "Izdaja", "Zahtevki", "Izboljšanje izdelka", "Uredi tablo Za narediti", "Krepitev bistva projekta", kEssenceEn},
    {"sv", "Utgåva", "Ärenden", "Produktförbättring", "Städa tavlan Att göra", "Stärk projektets kärna", kEssenceEn},
    {"th", "การเผยแพร่", "รายการงาน", "พัฒนาผลิตภัณฑ์", "จัดระเบียบบอร์ดงานต้องทำ", "เสริมแก่นหลักของโปรเจกต์", kEssenceEn},
    {"tr", "Sürüm", "İşler", "Ürün Geliştirme", "Yapılacak panosunu düzenle", "Proje özünü güçlendirme", kEssenceEn},
    {"uk", "Реліз", "Задачі", "Покращення продукту", "Упорядкувати дошку До виконання", "Посилення суті проєкту", kEssenceEn},
    {"vi", "Phát hành", "Đầu việc", "Cải thiện sản phẩm", "Dọn gọn bảng Cần làm", "Củng cố cốt lõi dự án", kEssenceEn},
    {"zh-Hans", "发布", "议题", "产品改进", "整理待办看板", "强化项目本质开发", kEssenceEn},
    {"zh-Hant", "發布", "議題", "產品改進", "整理待辦看板", "強化專案本質開發", kEssenceEn},
    {"zh-HK", "發佈", "議題", "產品改進", "整理待辦看板", "強化項目本質開發", kEssenceEn},
}};

std::string project_of(const fs::path& workflows_dir) { return workflows_dir.filename().string(); }

std::string folder_shown(const std::optional<std::string>& folder) {
  return folder ? fmt::format("Some(\"{}\")", *folder) : std::string("None");
}

bool is_essence_name(std::string_view name) {
  name = system::trim(name);
  return std::any_of(kRows.begin(), kRows.end(), [&](const DefaultLabels& r) { return r.essence_name == name; });
}

bool is_essence_folder(std::string_view folder) {
  folder = system::trim(folder);
  return std::any_of(kRows.begin(), kRows.end(), [&](const DefaultLabels& r) { return r.essence_folder == folder; });
}

bool is_known_essence_prompt(std::string_view prompt) {
  if (prompt == kEarlierEssence) return true;
  return std::any_of(kRows.begin(), kRows.end(), [&](const DefaultLabels& r) { return r.essence_prompt == prompt; });
}

bool contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

const DefaultLabels& default_labels(std::string_view language) {
  const std::string_view code = system::normalize_language(language).code;
  for (const auto& row : kRows)
    if (row.code == code) return row;
  static const DefaultLabels& english = *std::find_if(kRows.begin(), kRows.end(),
                                                      [](const DefaultLabels& r) { return r.code == "en"; });
  return english;
}

std::string defaults_language(const fs::path& workflows_dir) {
  const fs::path parent = workflows_dir.parent_path();
  if (!parent.empty() && parent.filename() == "workflows")
    return std::string(system::resolve_language(parent.parent_path()).code);
  return std::string(system::resolve_language(std::nullopt).code);
}

std::expected<std::vector<std::string>, std::string> load_defaults_record(const fs::path& workflows_dir) {
  auto text = system::posix::read_file(workflows_dir / "defaults.json");
  if (!text) {
    if (text.error().os_error == ENOENT) return std::vector<std::string>{};
    system::log_line("workflow", fmt::format("could not read defaults.json in {}: {}", workflows_dir.string(),
                                             text.error().text()));
    return std::unexpected(text.error().text());
  }
  auto parsed = parse_json(*text);
  std::string fault;
  if (!parsed) fault = parsed.error();
  else if (!parsed->is_array()) fault = "expected an array of strings";
  else if (!std::all_of(parsed->begin(), parsed->end(), [](const Json& v) { return v.is_string(); }))
    fault = "expected an array of strings";
  if (!fault.empty()) {
    system::log_line("workflow", fmt::format("could not parse defaults.json in {}: {}", workflows_dir.string(), fault));
    return std::unexpected(fault);
  }
  std::vector<std::string> keys;
  for (const Json& v : *parsed) keys.push_back(v.get<std::string>());
  return keys;
}

std::expected<void, std::string> save_defaults_record(const fs::path& workflows_dir,
                                                      const std::vector<std::string>& keys) {
  std::error_code ec;
  fs::create_directories(workflows_dir, ec);
  if (ec) return std::unexpected(ec.message());
  Json list = Json::array();
  for (const auto& key : keys) list.push_back(key);
  if (auto written = system::write_file_atomic(workflows_dir / "defaults.json", list.dump()); !written)
    return std::unexpected(written.error().text());
  return {};
}

std::vector<Step> essence_steps(std::string_view language) {
  Step step;
  step.kind = "agent";
  step.engine = "claude";
  step.prompt = std::string(default_labels(language).essence_prompt);
  return {step};
}

std::expected<std::vector<Workflow>, std::string> ensure_essence_default(const fs::path& workflows_dir,
                                                                         std::string_view language) {
  const DefaultLabels& row = default_labels(language);
  const std::string project = project_of(workflows_dir);
  auto read = load_defaults_record(workflows_dir);
  if (!read) return std::unexpected(read.error());
  std::vector<std::string> keys = *read;
  const bool recorded = contains(keys, kEssenceKey) ||
                        std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return is_essence_name(k); });
  const bool folder_set_once = contains(keys, kEssenceFolderKey);

  std::vector<Workflow> result;
  bool found = false, changed_any = false;
  for (Workflow w : list_workflows(workflows_dir)) {
    if (!is_essence_name(w.name)) continue;
    found = true;
    const bool unedited = w.steps.size() == 1 && w.steps[0].kind == "agent" && w.steps[0].prompt &&
                          is_known_essence_prompt(*w.steps[0].prompt);
    const bool folder_present = folder_set_once || (w.folder && !system::trim(*w.folder).empty());
    bool changed = false;
    auto set = [&changed](auto& field, auto value) {
      if (field != value) {
        field = value;
        changed = true;
      }
    };
    if (unedited) {
      set(w.name, std::string(row.essence_name));
      set(*w.steps[0].prompt, std::string(row.essence_prompt));
      if (folder_present) {
        if (w.folder && is_essence_folder(*w.folder)) set(*w.folder, std::string(row.essence_folder));
      } else {
        set(w.folder, std::optional<std::string>(std::string(row.essence_folder)));
      }
    } else if (!folder_present) {
      set(w.folder, std::optional<std::string>(std::string(row.essence_folder)));
    }
    if (!changed) continue;
    auto saved = save_workflow_file(workflows_dir, w);
    if (!saved) return std::unexpected(saved.error());
    changed_any = true;
    system::log_line("workflow", fmt::format("default '{}' in {}: migrated workflow {} (lang={}, folder={}, unedited={})",
                                             row.essence_name, project, saved->id, row.code,
                                             folder_shown(saved->folder), unedited));
    result.push_back(std::move(*saved));
  }

  if (!recorded) {
    keys.emplace_back(kEssenceKey);
    if (!contains(keys, kEssenceFolderKey)) keys.emplace_back(kEssenceFolderKey);
    if (!found) {
      Routine daily;
      daily.kind = "daily";
      daily.hour = 9;
      daily.minute = 0;
      auto made = write_new_workflow(workflows_dir, std::string(row.essence_name), essence_steps(language), daily,
                                     std::string(row.essence_folder));
      if (!made) return std::unexpected(made.error());
      // A missed morning is not worth a late run.
      made->retries = false;
      auto saved = save_workflow_file(workflows_dir, *made);
      if (!saved) return std::unexpected(saved.error());
      system::log_line("workflow", fmt::format("default '{}' in {}: made as {} (lang={}, folder={}), routine {}, retries off",
                                               row.essence_name, project, saved->id, row.code, row.essence_folder,
                                               describe_schedule(saved->routine)));
      result.push_back(std::move(*saved));
    } else if (!changed_any) {
      system::log_line("workflow",
                       fmt::format("default '{}' in {}: already exists, skipping duplicate", row.essence_name, project));
    }
    if (auto saved = save_defaults_record(workflows_dir, keys); !saved) return std::unexpected(saved.error());
  } else {
    if (!folder_set_once) keys.emplace_back(kEssenceFolderKey);
    if (keys != *read)
      if (auto saved = save_defaults_record(workflows_dir, keys); !saved) return std::unexpected(saved.error());
  }
  return result;
}

std::expected<std::vector<Workflow>, std::string> ensure_default_workflows(const fs::path& workflows_dir,
                                                                           std::string_view language) {
  return ensure_essence_default(workflows_dir, language);
}

std::expected<std::vector<Workflow>, std::string> ensure_project_default_workflows(const fs::path& data,
                                                                                   std::string_view project_key) {
  auto dir = workflows_dir_in(data, project_key);
  if (!dir) return std::unexpected(dir.error());
  return ensure_default_workflows(*dir, defaults_language(*dir));
}

}  // namespace bm::workflow
