// The row of the window's global pages at the top of the sidebar, each with its
// count: unread mail on Mail, what waits on the alerts page.
import { useWords } from "../i18n";
import { countText } from "../shell/readers/useShellCounters";

export type TopPage = "mail" | "alerts";

export interface SideTopProps {
  selected: string | null;
  hidden: string[] | null;
  mailUnread: number;
  waiting: number;
  onOpen(page: TopPage): void;
}

const PAGES: TopPage[] = ["mail", "alerts"];

export function SideTop({ selected, hidden, mailUnread, waiting, onOpen }: SideTopProps) {
  const w = useWords();
  const counts: Record<TopPage, number> = { mail: mailUnread, alerts: waiting };
  // A hidden page still shows while it is open or has something to show.
  const shown = PAGES.filter((p) => !(hidden ?? []).includes(p) || selected === p || counts[p] > 0);
  if (shown.length === 0) return null;
  return (
    <div className="side-top" role="toolbar" aria-label={w.pagesInSidebar}>
      {shown.map((page) => {
        const label = page === "mail" ? w.mail : w.alerts;
        const count = countText(counts[page]);
        const tip = count ? `${label}, ${count}` : label;
        const spoken = count && page === "mail" ? `${label}, ${w.mailUnreadSpoken(count)}` : tip;
        return (
          <button
            key={page}
            type="button"
            className="side-top-button"
            data-page={page}
            aria-current={selected === page ? "page" : undefined}
            title={tip}
            aria-label={spoken}
            onClick={() => onOpen(page)}
          >
            <span className="side-top-word">{label}</span>
            {count ? <span className="side-top-count" data-testid={`count-${page}`}>{count}</span> : null}
          </button>
        );
      })}
    </div>
  );
}
