import { afterEach, describe, expect, it, vi } from "vitest";
import { DRAWN_SHADOW_ATTRIBUTE, drawShadow, installCoverShadows, parseBoxShadow, shadowFrame } from "./coverShadow";

describe("reading a computed box shadow", () => {
  it.each([
    ["rgba(24, 59, 50, 0.18) 0px 8px 20px 0px", { colour: "rgba(24, 59, 50, 0.18)", x: 0, y: 8, blur: 20, spread: 0 }],
    ["0px 8px 20px rgba(24, 59, 50, 0.18)", { colour: "rgba(24, 59, 50, 0.18)", x: 0, y: 8, blur: 20, spread: 0 }],
    ["rgb(0, 0, 0) -2px 3.5px", { colour: "rgb(0, 0, 0)", x: -2, y: 3.5, blur: 0, spread: 0 }],
    ["color(srgb 0 0 0 / 0.5) 1px 2px 3px 4px", { colour: "color(srgb 0 0 0 / 0.5)", x: 1, y: 2, blur: 3, spread: 4 }],
  ])("%s", (text, expected) => {
    expect(parseBoxShadow(text)).toEqual(expected);
  });

  it.each([
    "none",
    "",
    "rgba(0, 0, 0, 0.2) 0px 1px 2px 0px inset",
    "rgba(0, 0, 0, 0.2) 0px 1px 2px 0px, rgba(0, 0, 0, 0.1) 0px 4px 8px 0px",
    "rgba(0, 0, 0, 0.2) 0px 1em 2px",
    "rgba(0, 0, 0, 0.2) 0px 1px -2px",
  ])("leaves %j to the style sheet", (text) => {
    expect(parseBoxShadow(text)).toBeUndefined();
  });
});

describe("the shadow picture's frame", () => {
  const cover = { width: 154, height: 216, radius: 10 };

  it("reaches three deviations beyond the offset box on each side and cuts through the box's middle", () => {
    const frame = shadowFrame(cover, { colour: "black", x: 0, y: 8, blur: 20, spread: 0 });
    // 20 px of blur fades out 32 px away; the shadow sits 8 px lower, so it shows 24 px above and 40 px below.
    expect(frame.outset).toEqual([24, 32, 40, 32]);
    expect([frame.width, frame.height]).toEqual([218, 280]);
    expect(frame.cut).toEqual([132, 109, 148, 109]);
    // The cuts meet: nothing of the picture is stretched over the box.
    expect(frame.cut[0] + frame.cut[2]).toBe(frame.height);
    expect(frame.cut[1] + frame.cut[3]).toBe(frame.width);
  });

  it("never reaches below zero on the side a large offset leaves bare, and widens by the spread", () => {
    const frame = shadowFrame(
      { width: 64, height: 90, radius: 4 },
      { colour: "black", x: -40, y: 0, blur: 4, spread: 3 },
    );
    expect(frame.outset).toEqual([11, 0, 11, 51]);
    expect(frame.cut[1] + frame.cut[3]).toBe(frame.width);
  });
});

/** A stand-in 2D context that records what is drawn, with the state each fill saw. */
function recordingContext() {
  const fills: Record<string, unknown>[] = [];
  let rect: number[] = [];
  const context = {
    shadowColor: "",
    shadowBlur: 0,
    shadowOffsetX: 0,
    shadowOffsetY: 0,
    fillStyle: "",
    globalCompositeOperation: "source-over",
    beginPath: () => undefined,
    roundRect: (...args: number[]) => {
      rect = args;
    },
    fill: () => {
      fills.push({
        rect,
        shadowColor: context.shadowColor,
        shadowBlur: context.shadowBlur,
        shadowOffsetX: context.shadowOffsetX,
        shadowOffsetY: context.shadowOffsetY,
        composite: context.globalCompositeOperation,
      });
    },
  };
  return { context, fills };
}

describe("drawing the shadow", () => {
  afterEach(() => {
    document.documentElement.removeAttribute("data-theme");
  });

  it("puts the blurred shadow at the offset box in device pixels and cuts the box itself out", () => {
    const { context, fills } = recordingContext();
    const sizes: number[][] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      sizes.push([this.width, this.height]);
      return context as unknown as CanvasRenderingContext2D;
    } as never);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,AAAA");

    const url = drawShadow(
      { width: 154, height: 216, radius: 10 },
      { colour: "rgba(1, 2, 3, 0.5)", x: 0, y: 8, blur: 20, spread: 0 },
      2,
    );
    expect(url).toBe("data:image/png;base64,AAAA");
    expect(sizes).toEqual([[436, 560]]);
    const [shadow, cut] = fills;
    // The box lies a canvas-width plus height to the left; its shadow is moved back by exactly that much.
    const away = 436 + 560;
    expect(shadow.rect).toEqual([64 - away, (24 + 8) * 2, 308, 432, 20]);
    expect(shadow).toMatchObject({ shadowColor: "rgba(1, 2, 3, 0.5)", shadowBlur: 40, shadowOffsetX: away });
    expect(shadow.shadowOffsetY).toBe(0);
    expect(cut).toMatchObject({
      rect: [64, 48, 308, 432, 20],
      composite: "destination-out",
      shadowColor: "transparent",
    });
  });

  it("keeps the style sheet's shadow where no canvas can draw, and redraws on a change of theme", async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    const stop = installCoverShadows(host);
    expect(host.hasAttribute(DRAWN_SHADOW_ATTRIBUTE)).toBe(false);

    // The test document computes no box shadow for the probe; a stand-in style sheet gives it one.
    const sheet = document.head.appendChild(document.createElement("style"));
    sheet.textContent =
      ".book-card-cover { box-shadow: rgba(1, 2, 3, 0.5) 0px 8px 20px 0px; width: 154px; height: 216px; border-radius: 10px; }";
    const { context } = recordingContext();
    getContext.mockReturnValue(context as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,BBBB");
    document.documentElement.setAttribute("data-theme", "dark");
    await Promise.resolve();
    expect(host.getAttribute(DRAWN_SHADOW_ATTRIBUTE)).toBe("drawn");
    expect(host.style.getPropertyValue("--book-card-shadow-image")).toBe('url("data:image/png;base64,BBBB")');
    expect(host.style.getPropertyValue("--book-card-shadow-outset")).toBe("24px 32px 40px 32px");
    expect(host.style.getPropertyValue("--book-card-list-shadow-slice")).not.toBe("");

    stop();
    expect(host.hasAttribute(DRAWN_SHADOW_ATTRIBUTE)).toBe(false);
    expect(host.style.getPropertyValue("--book-card-shadow-image")).toBe("");
    sheet.remove();
    host.remove();
  });
});
