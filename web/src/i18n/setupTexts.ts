// Texts of the project set-up screens: the add-project menu and its sheet.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const SETUP_TEXTS = {
  newProjectTitle: L("새 프로젝트", "New Project"),
  newProjectText: L(
    "프로젝트 이름을 입력하세요. %@ 아래에 폴더와 git 저장소가 만들어집니다.",
    "Enter a project name. A folder and a git repository are made under %@.",
  ),
  projectPathPlaceholder: L("~/project", "~/project"),
  firstProjectTitle: L("프로젝트 추가", "Add a project"),
  firstProjectText: L(
    "먼저 작업할 폴더를 프로젝트로 추가하세요. 그다음 첫 작업을 맡기세요.",
    "First add a folder to work in as a project. Then hand over your first mission.",
  ),
} satisfies TextTable;

addWords((_language, look) => sayAll(SETUP_TEXTS, look));
