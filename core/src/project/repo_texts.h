// The localized texts the system writes into a project's repository and its agents'
// prompts: the instruction-file defaults of instruction_files.h and the texts of
// requirement documents (their template, their reference block, their progress line).
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace bm::project {

struct RepoTexts {
  std::string_view code;
  // The first line of an AGENTS.md that defers to CLAUDE.md (from instruction_texts).
  std::string_view agents_md_pointer;
  std::string_view background_heading;
  std::string_view background_hint;
  std::string_view flow_heading;
  std::string_view flow_first_step;
  std::string_view flow_second_step;
  std::string_view requirements_heading;
  std::string_view out_of_scope_heading;
  std::string_view edge_cases_heading;
  std::string_view acceptance_heading;
  std::string_view reference_heading;
  std::string_view reference_sentence;
  std::string_view progress_label;
  std::string_view progress_word;
  // The planning session's first message, line by line, with {project}, {path},
  // {title}, {note}, {targets}, {start} and {end} to fill in.
  std::string_view prompt_project;
  std::string_view prompt_target;
  std::string_view prompt_idea;
  std::string_view prompt_how;
  std::string_view prompt_read;
  std::string_view prompt_refine;
  std::string_view prompt_capture;
  std::string_view prompt_keep_references;
  std::string_view prompt_ask_references;
};

// The row of the normalised language; English for a language without a row.
const RepoTexts& repo_texts(std::string_view language);
// Every language's row (the fallback not repeated), for matching headings in any language.
std::span<const RepoTexts> all_repo_texts();

}  // namespace bm::project
