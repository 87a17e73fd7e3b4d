// Texts of the project heads' boost bolt, the boost total and the later clock.
import { countedEach, L, type TextTable } from "../i18n/pairs";
import { addWords, sayAll } from "../i18n/words";

export const LATER_TEXTS = {
  sideBoostOver: countedEach(
    "부스트 모드: 미션 %@/%@개 실행 중. 끝나는 대로 줄어듭니다. 누르면 끕니다",
    "Boost mode: %@/%@ missions running. Fewer as they finish. Click to turn it off",
    [null, ["missions", "mission"]],
  ),
  sideBoostOn: countedEach(
    "부스트 모드: 미션 %@/%@개 실행 중. 하나가 끝나면 할 일의 다음 티켓이 시작됩니다. 누르면 끕니다",
    "Boost mode: %@/%@ missions running. When one ends, the next ticket in to do starts. Click to turn it off",
    [null, ["missions", "mission"]],
  ),
  sideBoostOff: L("부스트 모드가 꺼져 있습니다. 누르면 켭니다", "Boost mode is off. Click to turn it on"),
  sideBoostTotal: countedEach(
    "부스트 중인 프로젝트 %@개: 미션 %@/%@개 실행 중. 누르면 그곳으로 갑니다",
    "%@ boosted projects: %@/%@ missions running. Click to go to them",
    [["boosted projects", "boosted project"], null, ["missions", "mission"]],
  ),
  sideBoostPausedTotal: countedEach(
    "프로젝트 %@개에서 부스트가 멈춤, 유지할 미션 %@개. 오른쪽 클릭으로 모두 재개",
    "Boost paused in %@ projects, %@ missions to keep. Right-click to resume all",
    [["projects", "project"], ["missions", "mission"]],
  ),
  sidePauseAll: L("모두 일시 정지", "Pause all"),
  sideResumeAll: L("모두 재개", "Resume all"),
  sideLaterNone: L("한 번 실행할 미션 예약", "Schedule a one-off mission"),
  sideLaterSome: L("예약된 한 번 실행 미션: %@개 · 다음 %@", "One-off missions scheduled: %@ · next %@"),
  sideLaterToday: L("오늘 %@", "Today %@"),
  sideLaterTomorrow: L("내일 %@", "Tomorrow %@"),
  sideLaterPreset: L("나중에: %@", "Later: %@"),
  sideLaterMission: L("한 번 실행 미션", "One-off mission"),
  sideLaterRunNow: L("지금 실행", "Run now"),
  sideLaterChangeTime: L("시간 바꾸기", "Change time"),
  sideLaterCancel: L("취소", "Cancel"),
  sideLaterDone: L("완료", "Done"),
} satisfies TextTable;

addWords((_language, look) => sayAll(LATER_TEXTS, look));
