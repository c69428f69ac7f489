// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { generateCoversWith, type PdfCoverSteps } from "./pdfCovers";

const pdf = (id: string, coverPath: string | null = null) => ({ id, format: "PDF", coverPath });

function steps(damaged: Set<string>) {
  const canvases: { width: number; height: number }[] = [];
  const saved: string[] = [];
  const s: PdfCoverSteps = {
    createCanvas: () => {
      const canvas = { width: 300, height: 150 } as HTMLCanvasElement;
      canvases.push(canvas);
      return canvas;
    },
    drawFirstPage: async (id, canvas) => {
      canvas.width = 600;
      canvas.height = 900;
      if (damaged.has(id)) throw new Error("Invalid PDF structure");
    },
    encode: async () => new Blob([new Uint8Array([1, 2, 3])], { type: "image/webp" }),
    save: async (id) => saved.push(id),
  };
  return { s, canvases, saved };
}

describe("first-page covers after an import", () => {
  it("counts a damaged PDF among three as failed, stores the other two and frees every canvas", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { s, canvases, saved } = steps(new Set(["b"]));
    expect(await generateCoversWith([pdf("a"), pdf("b"), pdf("c")], s)).toEqual({ failed: 1, generated: 2 });
    expect(saved).toEqual(["a", "c"]);
    expect(canvases.every((c) => c.width === 1 && c.height === 1)).toBe(true);
  });

  it("leaves out books that are not PDF or already have a cover, and counts a failed save", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { s, saved } = steps(new Set());
    s.save = async (id) => {
      if (id === "d") throw new Error("书籍封面大小无效");
      saved.push(id);
    };
    const items = [pdf("a", "/covers/a.webp"), { id: "e", format: "EPUB", coverPath: null }, pdf("d"), pdf("f")];
    expect(await generateCoversWith(items, s)).toEqual({ failed: 1, generated: 1 });
    expect(saved).toEqual(["f"]);
  });
});

describe("import summary with PDF covers", () => {
  const t = (key: string, values?: Record<string, unknown>) => `${key} ${JSON.stringify(values ?? {})}`;
  const outcome = (failures: string[] = []) => ({ imported: [{} as never, {} as never], failures, conflicts: [], historyConflicts: [] });
  it("adds the failed-cover fragment to failures, and has its own line when covers are the only failures", async () => {
    const { importSummary } = await import("./importDecisions");
    expect(importSummary(outcome(["坏文件"]), t, 1)).toBe(
      'app.imported {"length":2,"value2":"；1 项失败：坏文件","value3":"","value4":"；1 个 PDF 封面未生成"}',
    );
    expect(importSummary(outcome(), t, 2)).toBe('app.importedPdfCoverSWereNotGeneratedUseTheContext {"length":2,"pdfCoverFailures":2}');
    expect(importSummary(outcome(), t, 0)).toBe('app.importedItemS {"length":2}');
  });
});
