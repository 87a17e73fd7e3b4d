// The channel the center shows, with the messages it read, for the project the right
// pane is on; null while the center shows none of its channels.
import { useEffect, useState } from "react";
import type { ChannelMessage } from "../api/rightpane";
import { centerChannelView, onCenterChannelView, type CenterChannelView } from "../lib/hooks/presence";
import type { CenterChannel } from "./WorkArea";

export function paneChannel(view: CenterChannelView | null, project: string | null): CenterChannel | null {
  if (!view || !project || view.project !== project) return null;
  return { name: view.channel, messages: view.messages as ChannelMessage[] };
}

export function useCenterChannel(project: string | null): CenterChannel | null {
  const [view, setView] = useState<CenterChannelView | null>(centerChannelView);
  useEffect(() => {
    setView(centerChannelView());
    return onCenterChannelView(setView);
  }, []);
  return paneChannel(view, project);
}
