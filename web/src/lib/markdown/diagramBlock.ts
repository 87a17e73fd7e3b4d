// A fenced "diagram" block: JSON in, a figure out, or the body shown as code with
// what was wrong.
import { cleanDiagram, drawDiagram } from "./diagram";
import { escapeHtml } from "./escape";

function errorBlock(body: string, error: string): string {
  return `<pre class="md-diagram-error" title="${escapeHtml(error)}"><code>${escapeHtml(body)}</code></pre>`;
}

export function diagramBlock(body: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch (error) {
    return errorBlock(body, `not JSON: ${(error as Error).message}`);
  }
  if (!parsed || typeof parsed !== "object" || !Array.isArray((parsed as { nodes?: unknown }).nodes))
    return errorBlock(body, "no nodes");
  try {
    return `<figure class="md-diagram">${drawDiagram(cleanDiagram(parsed as Record<string, unknown>))}</figure>`;
  } catch (error) {
    const message = (error as Error)?.message ?? String(error);
    console.warn(`[diagram] could not draw a diagram block: ${message}`);
    return errorBlock(body, `could not draw: ${message}`);
  }
}
