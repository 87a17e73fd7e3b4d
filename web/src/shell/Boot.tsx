// Reads the first answers (within the start-up wait) and then starts the root.
import { useEffect, useState } from "react";
import { firstAnswersInTime, type FirstAnswers } from "./firstAnswers";
import { Root } from "./Root";

export function Boot() {
  const [first, setFirst] = useState<{ answers: FirstAnswers | null } | null>(null);
  useEffect(() => {
    let live = true;
    void firstAnswersInTime().then((answers) => live && setFirst({ answers }));
    return () => {
      live = false;
    };
  }, []);
  return first ? <Root first={first.answers} /> : null;
}
