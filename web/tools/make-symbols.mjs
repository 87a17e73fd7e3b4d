// Draws the interface's line icons into the symbol sprite (8 × 9 cells of 32 px, white
// on transparent; the page uses the alpha as a mask) and the helmet picture, through
// headless Chromium. Run from web/: node tools/make-symbols.mjs
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { chromium } from "playwright-core";

const line = (d) => `<path d="${d}" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>`;
const fill = (d) => `<path d="${d}" fill="#fff"/>`;
const dot = (x, y, r = 1.6) => `<circle cx="${x}" cy="${y}" r="${r}" fill="#fff"/>`;
const ring = (x, y, r) => `<circle cx="${x}" cy="${y}" r="${r}" fill="none" stroke="#fff" stroke-width="2.2"/>`;

const FOLDER = "M4 9 H13 L15 12 H28 V26 H4 Z";
const FLAME = "M16 4 C22 11 25 15 25 20 A9 9 0 0 1 7 20 C7 15 11 12 12 8 C14 11 15 12 16 4 Z";
const BOLT = "M18 4 L8 18 H16 L14 28 L24 13 H16 Z";
const SPARKLE = "M16 4 L18.5 13.5 L28 16 L18.5 18.5 L16 28 L13.5 18.5 L4 16 L13.5 13.5 Z";

const gear = () => {
  let spokes = "";
  for (let i = 0; i < 8; i++) {
    const a = (i * Math.PI) / 4;
    const [x1, y1, x2, y2] = [16 + 8 * Math.cos(a), 16 + 8 * Math.sin(a), 16 + 11 * Math.cos(a), 16 + 11 * Math.sin(a)];
    spokes += `M${x1.toFixed(1)} ${y1.toFixed(1)} L${x2.toFixed(1)} ${y2.toFixed(1)} `;
  }
  return line(spokes) + ring(16, 16, 7.5) + ring(16, 16, 3);
};

// Cell order is the order the page's symbol table names them in.
const CELLS = [
  line("M5 9 H27 V24 H5 Z M5 10 L16 18 L27 10"), // mail
  line("M5 8 H27 V27 H5 Z M5 13 H27 M11 5 V10 M21 5 V10"), // calendar
  line("M16 5 L28 26 H4 Z M16 12 V19") + dot(16, 22.5), // alerts
  line("M6 9 A10 4 0 0 0 26 9 A10 4 0 0 0 6 9 V23 A10 4 0 0 0 26 23 V9 M6 16 A10 4 0 0 0 26 16"), // db
  line("M12 6 L10 26 M22 6 L20 26 M6 12 H27 M5 20 H26"), // channels
  line("M5 6 H27 V26 H5 Z M12.3 6 V26 M19.6 6 V26"), // board
  line("M9 4 H19 L25 10 V28 H9 Z M19 4 V10 H25 M12 16 H22 M12 21 H22"), // docs
  line("M9 4 H23 V28 H9 Z M12 16 L15 19 L20 13"), // prd
  line("M10 5 H22 V27 L16 22 L10 27 Z"), // memory
  ring(16, 16, 11) + line("M16 5 A5 11 0 0 0 16 27 A5 11 0 0 0 16 5 M5 16 H27"), // browser
  line("M4 7 H28 V25 H4 Z M9 13 L13 16 L9 19 M15 20 H21"), // sessions
  line("M10 11 H22 A3 3 0 0 1 25 14 V22 A3 3 0 0 1 22 25 H10 A3 3 0 0 1 7 22 V14 A3 3 0 0 1 10 11 Z M16 6 V11") +
    dot(16, 5) + dot(12, 17) + dot(20, 17), // bots
  ring(16, 11, 5) + line("M6 27 C6 19 26 19 26 27"), // crm
  line("M8 28 V5 M8 6 H24 L20 11 L24 16 H8"), // missions
  ring(8, 8, 3) + ring(24, 24, 3) + line("M11 8 H18 A4 4 0 0 1 22 12 V21"), // workflows
  line(`${FOLDER} M16 15 V23 M12 19 H20`), // addFolder
  line("M12 8 L20 16 L12 24"), // right
  line("M8 12 L16 20 L24 12"), // below
  line("M16 6 V26 M6 16 H26"), // plus
  line(SPARKLE), // sparkle
  line("M8 8 L24 24 M24 8 L8 24"), // close
  dot(8, 16, 2.2) + dot(16, 16, 2.2) + dot(24, 16, 2.2), // more
  gear(), // settings
  line("M7 10 L13 16 L7 22 M15 23 H25"), // terminal
  ring(16, 16, 11) + line("M16 14 V22") + dot(16, 10), // info
  line(FOLDER), // folder
  line("M6 9 H26 M6 16 H20 M6 23 H14"), // sort
  ring(10, 7, 2.5) + ring(10, 25, 2.5) + ring(22, 11, 2.5) + line("M10 9.5 V22.5 M22 13.5 C22 19 10 17 10 22"), // branch
  line("M6 20 L16 10 L26 20 M6 26 H26"), // base
  line("M5 15 L16 6 L27 15 M8 13 V27 H24 V13"), // house
  ring(16, 16, 11) + ring(16, 16, 6) + dot(16, 16), // target
  line("M10 9 V17 M6 13 H14 M18 23 H26 M24 7 L8 25"), // changed
  line("M16 26 V6 M8 14 L16 6 L24 14"), // up
  line("M16 6 V26 M8 18 L16 26 L24 18"), // down
  ring(16, 16, 11) + line("M16 9 V16 L21 19"), // clock
  line("M4 6 H28 V22 H4 Z M12 27 H20 M16 22 V27"), // screens
  line(FLAME), // flame
  line("M5 22 A11 11 0 0 1 27 22 M16 22 L22 13"), // gauge
  line("M8 20 L16 12 L24 20"), // chevronUp
  line("M8 12 L16 20 L24 12"), // chevronDown
  line("M9 9 H23 V23 H9 Z M13 5 V9 M19 5 V9 M13 23 V27 M19 23 V27 M5 13 H9 M5 19 H9 M23 13 H27 M23 19 H27"), // chip
  line("M21 5 A11 11 0 1 0 27 19 A8 8 0 0 1 21 5 Z"), // moon
  line("M25 16 A9 9 0 1 1 22 9.5 M23 4 V10 H17"), // reload
  line("M9 22 V15 A7 7 0 0 1 23 15 V22 L25 24 H7 Z M14 27 H18"), // bell
  line("M6 6 H26 V14 H6 Z M6 18 H26 V26 H6 Z") + dot(10, 10) + dot(10, 22), // server
  line("M8 14 H24 V27 H8 Z M11 14 V10 A5 5 0 0 1 21 10 V14"), // lock
  line("M7 9 H25 M13 9 V6 H19 V9 M9 9 L10 27 H22 L23 9"), // trash
  line("M16 4 V19 M10 13 L16 19 L22 13 M6 21 V27 H26 V21"), // import
  line("M7 20 A9 9 0 0 1 25 20 V24 H7 Z M7 17 H25"), // agent
  line("M6 9 H26 M6 16 H26 M6 23 H26") + dot(12, 9, 2.6) + dot(20, 16, 2.6) + dot(10, 23, 2.6), // sliders
  line(BOLT), // bolt
  ring(10, 7, 2.5) + ring(10, 25, 2.5) + ring(22, 18, 2.5) + line("M10 9.5 V22.5 M10 10 C10 16 22 13 22 15.5"), // merge
  ring(9, 7, 2.5) + ring(9, 25, 2.5) + ring(23, 25, 2.5) + line("M9 9.5 V22.5 M23 22.5 V12 A4 4 0 0 0 19 8 H14 M17 5 L14 8 L17 11"), // pr
  line("M16 27 V10 M9 16 L16 9 L23 16 M6 5 H26"), // push
  line("M9 4 H23 L16 16 L23 28 H9 L16 16 Z"), // hourglass
  line("M16 5 L28 11 L16 17 L4 11 Z M4 16 L16 22 L28 16 M4 21 L16 27 L28 21"), // stack
  line("M4 16 C9 8 23 8 28 16 C23 24 9 24 4 16 Z M6 26 L26 6") + ring(16, 16, 4), // eyeOff
  ring(16, 16, 11) + line("M10 16 H22"), // minusCircle
  line("M10 10 H26 V27 H10 Z M6 22 V6 H20"), // copy
  line("M14 18 L18 14 M12 14 L9 17 A4 4 0 0 0 15 23 L18 20 M20 18 L23 15 A4 4 0 0 0 17 9 L14 12"), // link
  line("M6 26 L8 19 L21 6 L26 11 L13 24 Z M18 9 L23 14"), // pencil
  fill(FOLDER), // folder, filled
  fill(FLAME), // flame, filled
  fill(BOLT), // bolt, filled
  fill(SPARKLE), // sparkle, filled
];

const cells = CELLS.map((glyph, i) => `<g transform="translate(${(i % 8) * 32} ${Math.floor(i / 8) * 32})">${glyph}</g>`);
const sprite = `<svg xmlns="http://www.w3.org/2000/svg" width="256" height="288" viewBox="0 0 256 288">${cells.join("")}</svg>`;

const helmet = `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
<defs><linearGradient id="steel" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#d9dee5"/><stop offset="0.55" stop-color="#8d96a3"/><stop offset="1" stop-color="#4a515c"/></linearGradient></defs>
<rect width="128" height="128" fill="#101114"/>
<path d="M20 80 C20 44 40 24 64 24 C88 24 108 44 108 80 L114 88 H14 Z" fill="url(#steel)"/>
<path d="M14 88 H114 L108 96 H20 Z" fill="#5b636f"/>
<path d="M64 24 V84" stroke="#eef1f5" stroke-width="3" opacity="0.5"/>
<path d="M32 64 C36 46 48 36 62 34" stroke="#ffffff" stroke-width="4" fill="none" opacity="0.45" stroke-linecap="round"/>
</svg>`;

const browser = await chromium.launch({
  executablePath: process.env.BM_CHROMIUM || execFileSync("which", ["chromium"]).toString().trim(),
  headless: true,
});
for (const [svg, width, height, out] of [
  [sprite, 256, 288, "src/lib/symbols/symbols.png"],
  [helmet, 128, 128, "src/lib/symbols/helmet.png"],
]) {
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 1 });
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  writeFileSync(out, await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width, height } }));
  await page.close();
}
await browser.close();
