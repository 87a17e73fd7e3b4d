/*
 * Builds the request that starts a planning session on one PRD, above all its first message.
 * prd_session_request turns the document's AGENTS.md and CLAUDE.md flags into a target list, takes
 * the language from the hub's data folder and hands both to prd_session_prompt. That function
 * fills the placeholders in the language's sentence templates and joins the results, one template
 * per line.
 */
#include "mission/prd/prd_session.h"

#include <optional>

#include "agent/session_record.h"
#include "project/repo_texts.h"
#include "system/language.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// The search resumes after the inserted text, so a value that contains its own placeholder is not
// expanded again and the loop ends. The searched text must not be empty, since an empty string
// matches at every position.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
    out.replace(at, from.size(), to);
  return out;
}

}  // namespace

std::optional<fs::path> data_folder_of_hub(const fs::path& hub) {
  fs::path parent = hub.parent_path();
  // For example /data/hub/main gives /data, while /data/other/main gives nothing.
  if (parent.filename() != "hub") return std::nullopt;
  return parent.parent_path();
}

std::string prd_session_prompt(const fs::path& folder, const PrdDocument& doc, std::string_view note,
                               const std::vector<InstructionFile>& targets, std::string_view language) {
  const project::RepoTexts& row = project::repo_texts(language);
  std::vector<std::string> lines;
  lines.push_back(replaced(row.prompt_project, "{project}", system::utf8_lossy(folder.native())));
  lines.push_back(replaced(replaced(row.prompt_target, "{path}", doc.path), "{title}", doc.title));
  std::string_view idea = system::trim(note);
  if (!idea.empty()) lines.push_back(replaced(row.prompt_idea, "{note}", idea));
  // An empty entry becomes one blank line once joined, which sets the facts about the PRD apart
  // from the instructions.
  lines.emplace_back();
  lines.emplace_back(row.prompt_how);
  lines.push_back(replaced(row.prompt_read, "{path}", doc.path));
  lines.emplace_back(row.prompt_refine);
  lines.push_back(replaced(row.prompt_capture, "{path}", doc.path));
  if (!targets.empty()) {
    std::string names;
    for (InstructionFile target : targets) {
      if (!names.empty()) names += ", ";
      names += instruction_file_name(target);
    }
    // The agent is given the same marker constants as the rest of the program, so the two agree on
    // where the block begins and ends.
    std::string line = replaced(row.prompt_keep_references, "{targets}", names);
    line = replaced(line, "{start}", kPrdBlockStart);
    line = replaced(line, "{end}", kPrdBlockEnd);
    lines.push_back(replaced(line, "{path}", doc.path));
  } else {
    lines.push_back(replaced(row.prompt_ask_references, "{path}", doc.path));
  }
  std::string prompt;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) prompt += "\n";
    prompt += lines[i];
  }
  return prompt;
}

PrdSessionRequest prd_session_request(const fs::path& folder, const fs::path& hub, std::string_view engine,
                                      std::string_view model, const PrdDocument& doc, std::string_view note) {
  std::vector<InstructionFile> targets;
  if (doc.agents_md) targets.push_back(InstructionFile::agents);
  if (doc.claude_md) targets.push_back(InstructionFile::claude);
  std::string language(system::resolve_language(data_folder_of_hub(hub)).code);
  PrdSessionRequest request;
  request.engine = std::string(engine);
  request.model = std::string(model);
  request.folder = system::utf8_lossy(folder.native());
  request.hub = system::utf8_lossy(hub.native());
  request.name = agent::new_session_name(engine);
  request.prompt = prd_session_prompt(folder, doc, note, targets, language);
  return request;
}

}  // namespace bm::mission
