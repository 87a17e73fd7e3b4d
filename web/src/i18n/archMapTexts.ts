// Texts of the architecture map page; they join every words object when the page first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const ARCH_MAP_TEXTS = {
  amAutoUpdates: L("%@분마다 자동 업데이트", "Auto-updates every %@m"),
  amDiagram: L("다이어그램", "Diagram"),
  amTable: L("표", "Table"),
  amRefresh: L("맵 새로 고침", "Refresh map"),
  amNeedsRepo: L("아키텍처 맵을 만들려면 Git 저장소 폴더가 필요합니다.", "A Git repository folder is required to build an architecture map."),
  amNoneYet: L("아직 만든 아키텍처 맵이 없습니다.", "No architecture map has been generated yet."),
  amDrawNow: L("지금 맵 그리기", "Draw map now"),
  amFilter: L("모듈, 폴더, 언어로 거르기…", "Filter modules, folders, languages…"),
  amAll: L("전체", "All"),
  amIncludeTests: L("테스트 포함", "Include tests"),
  amModules: L("모듈", "Modules"),
  amLinks: L("연결", "Links"),
  amFiles: L("파일", "Files"),
  amLines: L("줄", "Lines"),
  amClickHint: L("모듈을 클릭하면 의존 관계가 강조됩니다.", "Click any module to highlight its dependencies."),
  amNoMatch: L("이 필터에 맞는 모듈이 없습니다.", "No modules match this filter."),
  amFolder: L("폴더", "Folder"),
  amLanguage: L("언어", "Language"),
  amUses: L("사용", "Uses"),
  amUsedBy: L("사용처", "Used by"),
  amKeyFiles: L("주요 파일", "Key files"),
  amClose: L("닫기", "Close"),
  amOffTitle: L("아키텍처 맵이 꺼져 있습니다", "Architecture Map is turned off"),
  amOffBody: L(
    "설정에서 아키텍처 맵을 켜면 코드베이스를 분석하고 자동으로 최신 상태로 유지합니다.",
    "Turn on Architecture Map in Settings to analyze your codebase and keep it updated automatically.",
  ),
  amTurnOn: L("아키텍처 맵 켜기", "Turn on Architecture Map"),
} satisfies TextTable;

addWords((_language, look) => sayAll(ARCH_MAP_TEXTS, look));
