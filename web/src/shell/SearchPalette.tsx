// The global search palette, loaded on first opening, with what opening a hit or a page does.
import { botReach } from "../api/search";
import { hqOrder } from "../api/hq";
import { lazyScreen } from "./chunks";
import type { GlobalSearchProps } from "../search/GlobalSearch";
import { hitPage } from "../search/route";
import type { SearchHit } from "../search/palette";
import { isBuiltPage, type PageName } from "./pages";

const GlobalSearch = lazyScreen<GlobalSearchProps & Record<string, unknown>>(
  "GlobalSearch",
  () => import("../search/GlobalSearch").then((m) => m.GlobalSearch as never),
  "plain",
);

export interface SearchPaletteProps {
  project: string | null;
  projects: readonly { key: string }[];
  onClose(): void;
  openPage(page: PageName, target: string | null): void;
  chooseProject(key: string): void;
}

export function SearchPalette({ project, projects, onClose, openPage, chooseProject }: SearchPaletteProps) {
  const select = (hit: SearchHit) => {
    const next = hitPage(hit);
    if (!next) return;
    if (hit.project && hit.project !== project && projects.some((p) => p.key === hit.project)) chooseProject(hit.project);
    openPage(next.page, next.target);
  };
  return (
    <GlobalSearch
      project={project}
      defaultProject={projects[0]?.key ?? null}
      onSelect={select}
      onOpenPage={(page: PageName) => openPage(page, null)}
      onClose={onClose}
      canOpenPage={isBuiltPage}
      canOpenHit={(hit: SearchHit) => hitPage(hit) !== null}
      bots={botReach}
      giveOrder={(text: string) => hqOrder(text)}
    />
  );
}
