// The work stats page; it holds the autonomy panel.
import { useWords } from "../i18n";
import "../i18n/autonomyTexts";
import { AutonomyPanel } from "./AutonomyPanel";
import "./stats.css";

export function StatsPage() {
  const words = useWords();
  return (
    <div className="stats-page" data-testid="stats-page">
      <h1>{words.statsPageTitle}</h1>
      <AutonomyPanel />
    </div>
  );
}
