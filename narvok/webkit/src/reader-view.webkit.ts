// The reader view in the real web view: generated MOBI, FB2 and EPUB files opened through `createReader` and paged
// through from the first page to the last section, with the contents entry following the position.
import { expect } from "chai";
import { createReader, type ReaderLocation } from "narvok";
import { writeZip } from "../../src/parsers/zip-fixture";
import { epubBytes, fb2Bytes, mobiBytes } from "./books";
import { pagePng } from "./fixed.webkit";
import { test } from "./harness";
import { stage } from "./renderer.webkit";

for (const [format, bytes, name] of [
  ["EPUB", () => epubBytes(3, 8), "book.epub"],
  ["MOBI", () => mobiBytes(3, 8), "book.mobi"],
  ["FB2", () => fb2Bytes(3, 8), "book.fb2"],
] as const) {
  test(`createReader opens a generated ${format} and pages through it`, async () => {
    const view = createReader({ container: stage(1000, 700), styles: { fontSize: 18 }, animated: false });
    const seen: ReaderLocation[] = [];
    view.on("relocate", (l) => seen.push(l as ReaderLocation));
    const book = await view.open(new File([bytes() as BlobPart], name));
    expect(book.sections.length, "sections").to.be.at.least(3);
    await view.goTo(0);
    const last = book.sections.length - 1;
    for (let i = 0; i < 300 && (view.getLocation()?.index ?? 0) < last; i++) await view.next();
    expect(view.getLocation()!.index).to.equal(last);
    const lines = [...document.querySelectorAll("[data-narvok-line-index]")].map((e) => e.textContent ?? "");
    expect(lines.some((t) => /<\/?p[ >]/.test(t)), "no markup shown as text").to.equal(false);
    expect(seen.filter((l) => l.reason === "page").length, "page turns").to.be.greaterThan(0);
    expect(
      seen.every((l) => l.tocItem !== undefined),
      "every relocate names its contents entry",
    ).to.equal(true);
    expect(seen[seen.length - 1]!.totalFraction).to.be.greaterThan(0.5);
    const first = await view.search("quick brown");
    expect(first.length).to.be.greaterThan(0);
    view.destroy();
  });
}

test("createReader routes a CBZ to the fixed engine and turns its spreads", async () => {
  const members = await Promise.all(
    Array.from({ length: 6 }, async (_, i) => ({ name: `${i + 1}.png`, data: await pagePng(i) })),
  );
  const view = createReader({ container: stage(1200, 800), styles: {}, animated: false });
  const seen: ReaderLocation[] = [];
  view.on("relocate", (l) => seen.push(l as ReaderLocation));
  await view.open(new File([writeZip(members) as BlobPart], "comic.cbz"));
  expect(view.getRenderer().getActiveEngineId()).to.equal("fixed-document");
  await view.goTo(0);
  await view.next();
  expect(view.getLocation()!.index).to.be.greaterThan(0);
  expect(seen.length).to.be.greaterThan(1);
  view.destroy();
});
