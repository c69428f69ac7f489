// @vitest-environment node
// The statistics trend's two series stay apart in every accent: the second series' colour is never a neighbour of
// the accent the first is drawn in.
import { beforeAll, expect, it } from "vitest";

let TOKENS = "";
// Node's modules are named at run time, as in customProperties.test.ts: the web type check knows no Node types.
beforeAll(async () => {
  const fs = (await import(/* @vite-ignore */ ["node", "fs"].join(":"))) as {
    readFileSync(path: string, encoding: "utf8"): string;
  };
  const url = (await import(/* @vite-ignore */ ["node", "url"].join(":"))) as { fileURLToPath(u: URL): string };
  TOKENS = fs.readFileSync(url.fileURLToPath(new URL("./tokens.css", import.meta.url)), "utf8");
});

function block(selector: string): string {
  const at = TOKENS.indexOf(`${selector} {`);
  return at < 0 ? "" : TOKENS.slice(at, TOKENS.indexOf("}", at));
}
function colour(css: string, name: string): number[] | undefined {
  const hex = new RegExp(`${name}:\\s*#([0-9a-f]{6})`, "i").exec(css)?.[1];
  return hex ? [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) : undefined;
}

it.each(["jade", "blue", "coral", "violet", "amber", "forest"])(
  "the %s accent keeps the two series apart",
  (accent) => {
    const own = block(`:root[data-accent="${accent}"]`);
    const accentColour = colour(own, "--brelm-accent") ?? colour(block(":root"), "--brelm-accent")!;
    const secondary = colour(own, "--brelm-chart-secondary") ?? colour(block(":root"), "--brelm-chart-secondary")!;
    const distance = Math.hypot(...accentColour.map((c, i) => c - secondary[i]!));
    expect(distance, `${accent}: ${accentColour} beside ${secondary}`).toBeGreaterThan(90);
  },
);
