// Texts of the requirement-document (PRD) page; they join every words object when the page first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const PRD_TEXTS = {
  prdList: L("PRD 문서", "PRD documents"),
  prdNothing: L("아직 PRD가 없습니다.", "No PRDs yet."),
  prdNew: L("새 PRD", "New PRD"),
  prdTitleLabel: L("제목", "Title"),
  prdTitlePlaceholder: L("무엇을 만들까요?", "What should be built?"),
  prdIdeaLabel: L("아이디어 (선택)", "Idea (optional)"),
  prdIdeaPlaceholder: L("배경과 목표를 한두 줄로", "Background and goal, in a line or two"),
  prdReferTo: L("에이전트가 읽게 할 파일", "Files that point agents at it"),
  prdCreate: L("만들기", "Create"),
  prdCreating: L("만드는 중…", "Creating…"),
  prdCancel: L("취소", "Cancel"),
  prdEdit: L("편집", "Edit"),
  prdSave: L("저장", "Save"),
  prdSaving: L("저장하는 중…", "Saving…"),
  prdDelete: L("삭제", "Delete"),
  prdDeleteAsk: L("'%@' PRD를 삭제할까요? 파일과 AGENTS.md, CLAUDE.md의 참조가 지워집니다.", "Delete the PRD '%@'? Its file and its references in AGENTS.md and CLAUDE.md are removed."),
  prdReferences: L("참조", "Referenced in"),
  prdReferenceTip: L("켜면 이 파일이 이 PRD를 가리켜 모든 에이전트가 읽습니다.", "When on, this file points every agent at this PRD."),
  prdUnsaved: L("저장하지 않은 변경", "Unsaved changes"),
  prdPlan: L("에이전트와 기획", "Plan with agent"),
  prdPlanAfter: L("만든 뒤 에이전트와 기획", "Then plan it with an agent"),
  prdAgent: L("에이전트", "Agent"),
  prdPick: L("PRD를 고르거나 새로 만드세요.", "Pick a PRD or create a new one."),
} satisfies TextTable;

addWords((_language, look) => sayAll(PRD_TEXTS, look));
