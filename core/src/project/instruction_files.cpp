/*
 * Creates a project's AGENTS.md, CLAUDE.md and MEMORY.md in the chosen language, and words the
 * notice for a project that lacks some of them. The texts are constant tables looked up by
 * normalized language code, with English as the fallback. An AGENTS.md that already has its own
 * content turns the new CLAUDE.md into a pointer to it, so that both lead to the same
 * instructions. Files that exist are left as they are, so the creation can be repeated.
 */
#include "project/instruction_files.h"

#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "git/output.h"
#include "hub/cached_reads.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::project {

namespace {

namespace fs = std::filesystem;

constexpr InstructionTexts kEnglish = {
    "Follow the instructions in CLAUDE.md. AI must not modify this file.\n",
    "This file is edited directly by the user. AI must not modify this file.\n"
    "\n"
    "# User Memory\n"
    "Record implicit user preferences and requirements that are not explicitly stated in MEMORY.md, and refer to "
    "it while developing.\n"
    "\n"
    "# Project Description\n"
    "<!-- Describe the purpose and core features of this project. -->\n"
    "\n"
    "# Coding Rules\n"
    "<!-- List the rules and conventions agents should follow in this project. -->\n",
    "1. Keep this file dynamic and under 100 lines. AI must not modify this first rule.\n",
};

// File names stay untranslated here as in every row, since they must match the files on disk.
constexpr InstructionTexts kKorean = {
    "CLAUDE.md에 있는 내용을 따른다. AI는 이 파일을 수정할 수 없다.\n",
    "이 파일은 유저가 직접 수정한다. AI는 이 파일을 수정할 수 없다.\n"
    "\n"
    "# 유저 메모리\n"
    "유저가 명시하지 않았지만 암묵적으로 요구하는 사항은 MEMORY.md에 작성하고 참고하여 개발한다.\n"
    "\n"
    "# 프로젝트 설명\n"
    "<!-- 이 프로젝트의 목적과 핵심 기능을 적어 주세요. -->\n"
    "\n"
    "# 코딩 규칙\n"
    "<!-- 이 프로젝트에서 에이전트가 따라야 할 규칙을 적어 주세요. -->\n",
    "1. 이 파일은 100줄을 넘어갈 수 없게 가변적으로 유지한다. AI는 이 첫번째 규칙은 수정할 수 없다.\n",
};

constexpr InstructionTexts kJa = {
    "CLAUDE.md の指示に従うこと。AI はこのファイルを変更してはならない。\n",
    "このファイルはユーザーが直接編集する。AI はこのファイルを変更してはならない。\n"
    "\n"
    "# ユーザーメモリ\n"
    "ユーザーが明示していないが暗黙に求めている好みや要件は MEMORY.md に記録し、開発時に参照する。\n"
    "\n"
    "# プロジェクトの説明\n"
    "<!-- このプロジェクトの目的と主な機能を書いてください。 -->\n"
    "\n"
    "# コーディングルール\n"
    "<!-- このプロジェクトでエージェントが守るべきルールと慣習を書いてください。 -->\n",
    "1. このファイルは 100 行以内に保ち、内容は随時更新する。AI はこの最初のルールを変更してはならない。\n",
};

constexpr InstructionTexts kZhhans = {
    "遵循 CLAUDE.md 中的说明。AI 不得修改此文件。\n",
    "此文件由用户直接编辑。AI 不得修改此文件。\n"
    "\n"
    "# 用户记忆\n"
    "将用户未明确说明但隐含的偏好和要求记录在 MEMORY.md 中，并在开发时参考。\n"
    "\n"
    "# 项目说明\n"
    "<!-- 请描述此项目的目的和核心功能。 -->\n"
    "\n"
    "# 编码规则\n"
    "<!-- 请列出代理在此项目中应遵守的规则和约定。 -->\n",
    "1. 保持此文件动态更新，且不超过 100 行。AI 不得修改这第一条规则。\n",
};

// Serves zh-HK as well as zh-Hant, through kRows.
constexpr InstructionTexts kZhhant = {
    "遵循 CLAUDE.md 中的說明。AI 不得修改此檔案。\n",
    "此檔案由使用者直接編輯。AI 不得修改此檔案。\n"
    "\n"
    "# 使用者記憶\n"
    "將使用者未明確說明但隱含的偏好與需求記錄在 MEMORY.md 中，並在開發時參考。\n"
    "\n"
    "# 專案說明\n"
    "<!-- 請描述此專案的目的與核心功能。 -->\n"
    "\n"
    "# 程式碼規則\n"
    "<!-- 請列出代理在此專案中應遵守的規則與慣例。 -->\n",
    "1. 保持此檔案動態更新，且不超過 100 行。AI 不得修改這第一條規則。\n",
};

constexpr InstructionTexts kDe = {
    "Befolge die Anweisungen in CLAUDE.md. KI darf diese Datei nicht ändern.\n",
    "Diese Datei wird direkt vom Benutzer bearbeitet. KI darf diese Datei nicht ändern.\n"
    "\n"
    "# Benutzergedächtnis\n"
    "Halte unausgesprochene Vorlieben und Anforderungen des Benutzers in MEMORY.md fest und ziehe sie bei der Entwicklung heran.\n"
    "\n"
    "# Projektbeschreibung\n"
    "<!-- Beschreibe Zweck und Kernfunktionen dieses Projekts. -->\n"
    "\n"
    "# Programmierregeln\n"
    "<!-- Liste die Regeln und Konventionen auf, die Agenten in diesem Projekt befolgen sollen. -->\n",
    "1. Halte diese Datei aktuell und unter 100 Zeilen. KI darf diese erste Regel nicht ändern.\n",
};

// Serves fr-CA as well, so a wording change reaches both.
constexpr InstructionTexts kFr = {
    "Suivez les instructions de CLAUDE.md. L'IA ne doit pas modifier ce fichier.\n",
    "Ce fichier est modifié directement par l'utilisateur. L'IA ne doit pas modifier ce fichier.\n"
    "\n"
    "# Mémoire de l'utilisateur\n"
    "Consignez dans MEMORY.md les préférences et exigences implicites de l'utilisateur qui ne sont pas formulées explicitement, et appuyez-vous dessus pendant le développement.\n"
    "\n"
    "# Description du projet\n"
    "<!-- Décrivez le but et les fonctionnalités principales de ce projet. -->\n"
    "\n"
    "# Règles de code\n"
    "<!-- Listez les règles et conventions que les agents doivent suivre dans ce projet. -->\n",
    "1. Gardez ce fichier à jour et sous 100 lignes. L'IA ne doit pas modifier cette première règle.\n",
};

// Serves es-419 as well as es.
constexpr InstructionTexts kEs = {
    "Sigue las instrucciones de CLAUDE.md. La IA no debe modificar este archivo.\n",
    "El usuario edita este archivo directamente. La IA no debe modificar este archivo.\n"
    "\n"
    "# Memoria del usuario\n"
    "Registra en MEMORY.md las preferencias y requisitos implícitos del usuario que no se han dicho de forma explícita, y consúltalos durante el desarrollo.\n"
    "\n"
    "# Descripción del proyecto\n"
    "<!-- Describe el propósito y las funciones principales de este proyecto. -->\n"
    "\n"
    "# Reglas de código\n"
    "<!-- Enumera las reglas y convenciones que los agentes deben seguir en este proyecto. -->\n",
    "1. Mantén este archivo actualizado y por debajo de 100 líneas. La IA no debe modificar esta primera regla.\n",
};

// Serves pt-PT as well as pt-BR.
constexpr InstructionTexts kPtbr = {
    "Siga as instruções em CLAUDE.md. A IA não deve modificar este arquivo.\n",
    "Este arquivo é editado diretamente pelo usuário. A IA não deve modificar este arquivo.\n"
    "\n"
    "# Memória do usuário\n"
    "Registre em MEMORY.md as preferências e os requisitos implícitos do usuário que não foram declarados explicitamente, e consulte-os durante o desenvolvimento.\n"
    "\n"
    "# Descrição do projeto\n"
    "<!-- Descreva o propósito e as principais funcionalidades deste projeto. -->\n"
    "\n"
    "# Regras de código\n"
    "<!-- Liste as regras e convenções que os agentes devem seguir neste projeto. -->\n",
    "1. Mantenha este arquivo atualizado e com menos de 100 linhas. A IA não deve modificar esta primeira regra.\n",
};

// The rows by language code; a language without its own row writes English.
constexpr std::pair<std::string_view, const InstructionTexts*> kRows[] = {
    {"ko", &kKorean},   {"ja", &kJa},      {"zh-Hans", &kZhhans}, {"zh-Hant", &kZhhant}, {"zh-HK", &kZhhant},
    {"de", &kDe},       {"fr", &kFr},      {"fr-CA", &kFr},      {"es", &kEs},         {"es-419", &kEs},
    {"pt-BR", &kPtbr}, {"pt-PT", &kPtbr},
};

// A path may hold bytes that are not valid UTF-8; this form is for log lines only, not for opening
// files.
std::string path_text(const fs::path& path) { return system::utf8_lossy(path.native()); }

bool is_file(const fs::path& path) {
  // With an error code the check does not throw; a missing or unreadable path simply counts as no
  // file.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Creates the file with the whole text, never over an existing one; false when it was
// not created (logged unless the file was already there).
bool create_new_file(const fs::path& path, std::string_view text) {
  // O_EXCL joins the existence check and the creation into one step, so a file made by someone
  // else in between is not overwritten. It also refuses a symbolic link, even a dangling one. The
  // umask narrows the 0666.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno != EEXIST)
      system::log_line("project", fmt::format("could not create {}: {}", path_text(path), std::strerror(errno)));
    return false;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    // A signal arrived before anything was written, so the same bytes are tried again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      system::log_line("project", fmt::format("could not write {}: {}", path_text(path), std::strerror(errno)));
      ::close(fd);
      return false;
    }
    // A write may take fewer bytes than asked: if 60 of 100 went out, the next pass sends the
    // other 40.
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Some file systems report a failed write only on close, so the file counts as created only
  // after this succeeds.
  if (::close(fd) != 0) {
    system::log_line("project", fmt::format("could not write {}: {}", path_text(path), std::strerror(errno)));
    return false;
  }
  return true;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would keep inserting.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

InstructionTexts instruction_texts(std::string_view language) {
  std::string_view code = system::normalize_language(language).code;
  // Codes are compared whole, so a regional code such as "fr-CA" needs a row of its own to avoid
  // the English fallback.
  for (const auto& [row, texts] : kRows)
    if (row == code) return *texts;
  return kEnglish;
}

// Builds the CLAUDE.md for a project with its own AGENTS.md: the localized pointer sentence with
// the name swapped, then the usual sections. In English it opens with "Follow the instructions in
// AGENTS.md. AI must not modify this file.", followed by a blank line and "# User Memory". The
// usual first sentence about the user editing the file is dropped.
std::string claude_md_bridge_text(std::string_view language) {
  InstructionTexts texts = instruction_texts(language);
  std::string pointer = replace_all(std::string(texts.agents_md), "CLAUDE.md", "AGENTS.md");
  // The trailing line break goes, so that the joins below leave exactly one blank line.
  while (!pointer.empty() && std::string_view(" \t\r\n").find(pointer.back()) != std::string_view::npos)
    pointer.pop_back();
  std::string_view claude = texts.claude_md;
  std::size_t heading = claude.find("\n# ");
  // The cut text begins with the line break before the heading, so one more makes the blank line.
  if (heading != std::string_view::npos) return pointer + "\n" + std::string(claude.substr(heading));
  return pointer + "\n\n" + std::string(claude);
}

bool agents_md_is_bridged(const fs::path& project_folder) {
  std::optional<std::string> text = hub::read_file_bytes(project_folder / "AGENTS.md");
  // A missing, unreadable or blank AGENTS.md holds no instructions worth pointing to.
  if (!text || system::trim(*text).empty()) return false;
  // An AGENTS.md that mentions CLAUDE.md, in any letter case, may already point there; a CLAUDE.md
  // pointing back would leave the two files referring to each other.
  return system::to_lower_ascii(*text).find("claude.md") == std::string::npos;
}

std::vector<std::string> write_instruction_files(const fs::path& project_folder, std::string_view language) {
  std::string code(system::normalize_language(language).code);
  InstructionTexts texts = instruction_texts(code);
  bool bridged = agents_md_is_bridged(project_folder);
  // This string must outlive the array below, which holds only a view of it.
  std::string claude = bridged ? claude_md_bridge_text(code) : std::string(texts.claude_md);
  const std::array<std::pair<const char*, std::string_view>, 3> files = {{
      {"AGENTS.md", texts.agents_md},
      {"CLAUDE.md", claude},
      {"MEMORY.md", texts.memory_md},
  }};
  std::vector<std::string> created;
  // Each file is tried on its own, so one that exists or fails does not stop the rest. The
  // returned names cover only files made by this call; a bridged AGENTS.md exists already and so
  // is not among them.
  for (const auto& [name, text] : files)
    if (create_new_file(project_folder / name, text)) created.emplace_back(name);
  if (!created.empty())
    system::log_line("project",
                     fmt::format("created project instruction files ({}) in {} (lang={}, bridged_agents={})",
                                 git::join_texts(created, ", "), path_text(project_folder), code, bridged));
  return created;
}

// Names the files an agent should open itself because its engine's usual one is missing. A Claude
// engine is pointed to AGENTS.md when CLAUDE.md is absent, another engine the other way round.
// With a Claude engine, AGENTS.md and MEMORY.md present and CLAUDE.md missing, the list is
// "AGENTS.md, MEMORY.md".
std::string instruction_files_notice(const fs::path& project_folder, std::string_view engine) {
  bool agents = is_file(project_folder / "AGENTS.md");
  bool claude = is_file(project_folder / "CLAUDE.md");
  bool memory = is_file(project_folder / "MEMORY.md");
  if (agents && claude && memory) return {};
  // Only the start of the trimmed name counts, in any letter case, so a longer name beginning with
  // "claude" matches too.
  bool claude_engine = system::to_lower_ascii(system::trim(engine)).starts_with("claude");
  std::vector<std::string_view> read;
  if (claude_engine && agents && !claude) read.push_back("AGENTS.md");
  if (!claude_engine && claude && !agents) read.push_back("CLAUDE.md");
  // When both main files exist, MEMORY.md is not listed, as the early return above already covers
  // that case.
  if (memory && (!agents || !claude)) read.push_back("MEMORY.md");
  bool korean = system::ui_is_korean();
  if (read.empty()) {
    // The engine's own file is there and nothing else needs reading, for example CLAUDE.md alone
    // with a Claude engine. Past this line none of the three files exists, since a lone MEMORY.md
    // would have been listed.
    if (agents || claude) return {};
    return korean ? "이 프로젝트에는 아직 AGENTS.md, CLAUDE.md, MEMORY.md가 없습니다. Brindlemor의 공통 규칙을 따르고, "
                    "오래 지킬 선호가 생기면 MEMORY.md(바꿀 수 없는 100줄 규칙 1 포함)를 만들어 커밋하세요. "
                  : "This project does not have AGENTS.md, CLAUDE.md, or MEMORY.md yet; follow Brindlemor's global "
                    "rules and create MEMORY.md (with its immutable 100-line rule 1) and commit it if durable "
                    "preferences arise. ";
  }
  std::string files = git::join_texts(read, ", ");
  // The template carries both particle forms, as the fitting one depends on the word before it.
  // Like the other notices, this one ends in a space so that more text can follow directly.
  if (korean)
    return system::fix_korean_particles(
               fmt::format("이 프로젝트에는 기본 지침 파일 일부가 없습니다. 작업을 시작하기 전에 {}을(를) 읽으세요.", files)) +
           " ";
  return fmt::format("This project is missing some default instruction files; read {} before starting work. ", files);
}

}  // namespace bm::project
