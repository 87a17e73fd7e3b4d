// One mission's page in the center: its card from the project's mission list. The right
// pane beside it turns to the mission's changes under its branch, so the card is not
// shown twice.
import { RightMission } from "../issue/RightMission";
import "./missions.css";

export interface MissionPageProps {
  project: string;
  id: number;
}

export function MissionPage({ project, id }: MissionPageProps) {
  return (
    <div className="mission-page" data-testid="mission-page">
      <RightMission project={project} mission={id} />
    </div>
  );
}
