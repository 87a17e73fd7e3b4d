export { renderMarkdown, renderMessage, renderChat, toggleTask, type RenderOptions } from "./markdown";
export { drawDiagram, cleanDiagram, type DiagramInput, type DrawOptions } from "./diagram";
export { loadLocalImages, parseReference, labelMissionRefs, type Reference, type MissionLabel } from "./dom";
export { escapeHtml } from "./escape";
export { Markdown } from "./Markdown";
