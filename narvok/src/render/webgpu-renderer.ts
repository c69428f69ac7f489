// The WebGPU display-list renderer: builds each page once per scale (webgpu-page.ts), keeps the built pages in a
// small most-recently-used cache, and draws a page in one submission, with scissors for rectangular clips and a
// stencil mask for the others. `BrowserFixedPdfWebGpuRenderer` wraps it as a fixed page renderer for PDF pages.
//
// Invariants:
// 1. A page is cached only when it had no unsupported operation; an evicted or uncached page is destroyed once.
// 2. Concurrent requests for one key share one build.
// 3. The glyph atlas is uploaded only when its version or used size changed since the last upload.
import { UnsupportedFormatError } from "../core/errors";
import { isPdfFixedDocument, type PdfFixedDocument } from "../core/pdf-fixed-document";
import type { PdfImage } from "../parsers/pdf-images";
import { unregisteredFonts, registerFontFaces } from "./display-list-canvas";
import { createFixedPageViewport } from "./fixed-geometry";
import { GlyphAtlas } from "./webgpu-geometry";
import { PageBuilder, WebGpuUnsupportedError, type BuiltPageData, type TextureSource } from "./webgpu-page";
import { requestWebGpuDevice, usage, webGpuContext, type GpuAny, type WebGpuDeviceBundle } from "./webgpu-device";
import type { FontSource } from "../parsers/pdf-fonts";

export interface WebGpuRenderOptions {
  glyphAtlasSize?: number;
  textOversample?: number;
  pageCacheSize?: number;
  fallbackOnUnsupported?: boolean;
  /** RGBA components 0..1. */
  background?: [number, number, number, number];
  clear?: boolean;
  registerFonts?(sources: FontSource[]): void | Promise<void>;
  /** Where the device comes from (default: the navigator's GPU, requested once). */
  requestDevice?(): Promise<WebGpuDeviceBundle | null>;
  /** Builds the glyph atlas canvas (tests hand in a stand-in). */
  createAtlas?(size: number): GlyphAtlas;
}

export interface WebGpuTimings {
  totalMs: number;
  deviceMs: number;
  pendingMs: number;
  displayListMs: number;
  fontMs: number;
  buildMs: number;
  replayMs: number;
  textMs: number;
  pathMs: number;
  imageMs: number;
  unsupportedMs: number;
  finishMs: number;
  uploadMs: number;
  renderMs: number;
}

export interface WebGpuPageResult {
  pageIndex: number;
  width: number;
  height: number;
  ops: number;
  drawCalls: number;
  glyphs: number;
  paths: number;
  images: number;
  unsupportedOps: number;
  unsupportedReasons: string[];
  cacheHit: boolean;
  timings: WebGpuTimings;
}

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());
const zeroTimings = (): WebGpuTimings => ({
  totalMs: 0,
  deviceMs: 0,
  pendingMs: 0,
  displayListMs: 0,
  fontMs: 0,
  buildMs: 0,
  replayMs: 0,
  textMs: 0,
  pathMs: 0,
  imageMs: 0,
  unsupportedMs: 0,
  finishMs: 0,
  uploadMs: 0,
  renderMs: 0,
});

interface GpuTexture {
  texture: GpuAny;
  bindGroup: GpuAny;
  version: number;
  copy: string;
}

interface Prepared {
  device: GpuAny;
  solid?: GpuAny;
  texture?: GpuAny;
  offsets: { offset: number; size: number }[];
  clipBuffers: Map<Float32Array, GpuAny>;
}

export interface BuiltPage extends BuiltPageData {
  prepared: Prepared | null;
  pageTextures: Map<TextureSource, GpuTexture>;
  destroy(): void;
}

const SOLID_SHADER = /* wgsl */ `
struct Out { @builtin(position) position: vec4f, @location(0) color: vec4f };
@vertex fn vs(@location(0) p: vec2f, @location(1) c: vec4f) -> Out { return Out(vec4f(p, 0, 1), c); }
@fragment fn fs(in: Out) -> @location(0) vec4f { return in.color; }
`;
const TEXTURE_SHADER = /* wgsl */ `
struct Out { @builtin(position) position: vec4f, @location(0) uv: vec2f, @location(1) color: vec4f };
@vertex fn vs(@location(0) p: vec2f, @location(1) uv: vec2f, @location(2) c: vec4f) -> Out {
  return Out(vec4f(p, 0, 1), uv, c);
}
@group(0) @binding(0) var s: sampler;
@group(0) @binding(1) var t: texture_2d<f32>;
@fragment fn fs(in: Out) -> @location(0) vec4f { return textureSample(t, s, in.uv) * in.color; }
`;
const CLIP_SHADER = /* wgsl */ `
@vertex fn vs(@location(0) p: vec2f) -> @builtin(position) vec4f { return vec4f(p, 0, 1); }
@fragment fn fs() -> @location(0) vec4f { return vec4f(0, 0, 0, 0); }
`;
const BLEND = {
  color: { srcFactor: "src-alpha", dstFactor: "one-minus-src-alpha", operation: "add" },
  alpha: { srcFactor: "one", dstFactor: "one-minus-src-alpha", operation: "add" },
};
const STENCIL_FORMAT = "depth24plus-stencil8";

export class WebGpuDisplayListRenderer {
  readonly id = "webgpu";
  readonly platform = "webgpu";
  readonly textOversample: number;
  readonly pageCacheSize: number;
  readonly fallbackOnUnsupported: boolean;
  private devicePromise: Promise<WebGpuDeviceBundle | null> | null = null;
  private readonly cache = new Map<string, BuiltPage>();
  private readonly building = new Map<string, Promise<BuiltPage>>();
  private readonly documents = new WeakMap<object, number>();
  private documentCounter = 0;
  private readonly registeredFonts = new Set<string>();
  private readonly rendererTextures = new Map<TextureSource, GpuTexture>();
  private readonly pipelines = new Map<string, GpuAny>();
  private atlas: GlyphAtlas | null = null;
  private atlasTexture: TextureSource | null = null;

  constructor(private readonly options: WebGpuRenderOptions = {}) {
    const over = options.textOversample;
    this.textOversample = over === undefined || !Number.isFinite(over) ? 2 : Math.min(4, Math.max(1, over));
    this.pageCacheSize = Math.trunc(options.pageCacheSize ?? 24);
    this.fallbackOnUnsupported = options.fallbackOnUnsupported !== false;
  }

  private device(): Promise<WebGpuDeviceBundle | null> {
    return (this.devicePromise ??= (this.options.requestDevice ?? (() => requestWebGpuDevice()))());
  }

  private glyphAtlas(): { atlas: GlyphAtlas; texture: TextureSource } {
    if (!this.atlas) {
      const size = this.options.glyphAtlasSize ?? 2048;
      this.atlas = this.options.createAtlas?.(size) ?? new GlyphAtlas(size);
      this.atlasTexture = { source: this.atlas.canvas, width: size, height: size, cacheScope: "renderer", version: 0 };
    }
    return { atlas: this.atlas, texture: this.atlasTexture! };
  }

  cacheKey(document: object, pageIndex: number, scale: number): string {
    let n = this.documents.get(document);
    if (n === undefined) this.documents.set(document, (n = ++this.documentCounter));
    return [n, pageIndex, scale.toFixed(4), this.textOversample].join(":");
  }

  private async buildPage(
    document: PdfFixedDocument,
    pageIndex: number,
    scale: number,
    t: WebGpuTimings,
  ): Promise<BuiltPage> {
    let start = now();
    const list = await document.getPageDisplayList(pageIndex);
    t.displayListMs = now() - start;
    start = now();
    const fonts = unregisteredFonts(list, this.registeredFonts);
    if (fonts.length > 0)
      await Promise.resolve((this.options.registerFonts ?? registerFontFaces)(fonts)).catch(() => undefined);
    t.fontMs = now() - start;
    start = now();
    const { atlas, texture } = this.glyphAtlas();
    const data = new PageBuilder(list, atlas, {
      scale,
      textOversample: this.textOversample,
      atlasTexture: texture,
    }).build();
    t.buildMs = now() - start;
    Object.assign(t, {
      replayMs: data.timings.replayMs,
      textMs: data.timings.textMs,
      pathMs: data.timings.pathMs,
      imageMs: data.timings.imageMs,
      unsupportedMs: data.timings.unsupportedMs,
      finishMs: data.timings.finishMs,
    });
    const page: BuiltPage = {
      ...data,
      prepared: null,
      pageTextures: new Map(),
      destroy: () => {
        const p = page.prepared;
        p?.solid?.destroy?.();
        p?.texture?.destroy?.();
        for (const buffer of p?.clipBuffers.values() ?? []) buffer.destroy?.();
        for (const tex of page.pageTextures.values()) tex.texture.destroy?.();
        page.prepared = null;
        page.pageTextures.clear();
      },
    };
    if (page.unsupportedOps > 0 && this.fallbackOnUnsupported) {
      page.destroy();
      throw new WebGpuUnsupportedError(page.unsupportedOps, page.unsupportedReasons);
    }
    return page;
  }

  /** The built page for a key: from the cache, from a build in flight, or newly built. */
  async getPage(
    document: PdfFixedDocument,
    pageIndex: number,
    scale: number,
    t: WebGpuTimings,
  ): Promise<{ page: BuiltPage; cacheHit: boolean; cached: boolean }> {
    const key = this.cacheKey(document, pageIndex, scale);
    const hit = this.cache.get(key);
    if (hit) {
      this.cache.delete(key);
      this.cache.set(key, hit);
      return { page: hit, cacheHit: true, cached: true };
    }
    const running = this.building.get(key);
    if (running) {
      const start = now();
      const page = await running;
      t.pendingMs = now() - start;
      return { page, cacheHit: true, cached: this.cache.get(key) === page };
    }
    const build = this.buildPage(document, pageIndex, scale, t);
    this.building.set(key, build);
    try {
      const page = await build;
      const cached = page.unsupportedOps === 0 && this.pageCacheSize > 0;
      if (cached) {
        this.cache.set(key, page);
        while (this.cache.size > this.pageCacheSize) {
          const [oldKey, old] = this.cache.entries().next().value as [string, BuiltPage];
          this.cache.delete(oldKey);
          old.destroy();
        }
      }
      return { page, cacheHit: false, cached };
    } finally {
      this.building.delete(key);
    }
  }

  get cachedPageCount(): number {
    return this.cache.size;
  }

  async renderPage(
    target: { document: PdfFixedDocument },
    canvas: GpuAny,
    options: { pageIndex: number; scale?: number },
  ): Promise<WebGpuPageResult> {
    const t = zeroTimings();
    const total = now();
    let start = now();
    const bundle = await this.device();
    t.deviceMs = now() - start;
    if (!bundle) throw new Error("WebGPU is unavailable");
    const scale = options.scale ?? 1;
    const { page, cacheHit, cached } = await this.getPage(target.document, options.pageIndex, scale, t);
    try {
      const width = Math.ceil(page.width * scale);
      const height = Math.ceil(page.height * scale);
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== height) canvas.height = height;
      start = now();
      t.uploadMs += this.drawPage(bundle, canvas, page);
      t.renderMs = now() - start;
    } finally {
      if (!cached && !cacheHit) page.destroy();
    }
    t.totalMs = now() - total;
    return {
      pageIndex: options.pageIndex,
      width: canvas.width,
      height: canvas.height,
      ops: page.ops,
      drawCalls: page.commands.length,
      glyphs: page.glyphs,
      paths: page.paths,
      images: page.images,
      unsupportedOps: page.unsupportedOps,
      unsupportedReasons: page.unsupportedReasons,
      cacheHit,
      timings: t,
    };
  }

  async prewarmPage(
    target: { document: PdfFixedDocument },
    options: { pageIndex: number; scale?: number },
  ): Promise<{ pageIndex: number; cacheHit: boolean; prepared: boolean; timings: WebGpuTimings }> {
    const t = zeroTimings();
    const total = now();
    const bundle = await this.device();
    if (!bundle) return { pageIndex: options.pageIndex, cacheHit: false, prepared: false, timings: t };
    const { page, cacheHit, cached } = await this.getPage(target.document, options.pageIndex, options.scale ?? 1, t);
    const start = now();
    this.prepare(bundle, page);
    t.uploadMs = now() - start;
    if (!cached && !cacheHit) page.destroy();
    t.totalMs = now() - total;
    return { pageIndex: options.pageIndex, cacheHit, prepared: true, timings: t };
  }

  // ---- GPU resources -----------------------------------------------------------------------------------------

  private vertexBuffer(device: GpuAny, data: Float32Array): GpuAny {
    const size = Math.max(4, Math.ceil(data.byteLength / 4) * 4);
    const buffer = device.createBuffer({ size, usage: usage.vertex() | usage.bufferCopyDst() });
    if (data.byteLength > 0) device.queue.writeBuffer(buffer, 0, data);
    return buffer;
  }

  /** Uploads the page's vertex data and clip paths once per device, and its textures when they changed. */
  private prepare(bundle: WebGpuDeviceBundle, page: BuiltPage): void {
    const device = bundle.device;
    if (!page.prepared || page.prepared.device !== device) {
      page.prepared?.solid?.destroy?.();
      page.prepared?.texture?.destroy?.();
      const join = (kind: "solid" | "texture") => {
        const parts = page.commands.filter((c) => c.kind === kind).map((c) => c.vertices);
        const all = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
        let at = 0;
        for (const p of parts) all.set(p, (at += p.length) - p.length);
        return all;
      };
      const solid = join("solid");
      const texture = join("texture");
      const offsets: Prepared["offsets"] = [];
      const at = { solid: 0, texture: 0 };
      for (const c of page.commands) {
        offsets.push({ offset: at[c.kind], size: c.vertices.byteLength });
        at[c.kind] += c.vertices.byteLength;
      }
      const clipBuffers = new Map<Float32Array, GpuAny>();
      for (const c of page.commands) {
        for (const path of c.clip?.paths ?? [])
          if (!clipBuffers.has(path)) clipBuffers.set(path, this.vertexBuffer(device, path));
      }
      page.prepared = {
        device,
        solid: solid.length > 0 ? this.vertexBuffer(device, solid) : undefined,
        texture: texture.length > 0 ? this.vertexBuffer(device, texture) : undefined,
        offsets,
        clipBuffers,
      };
    }
    for (const c of page.commands) if (c.texture) this.gpuTexture(bundle, page, c.texture);
  }

  private bindGroupLayout(device: GpuAny): GpuAny {
    return this.cached("texture-bind-group-layout", () =>
      device.createBindGroupLayout({
        entries: [
          { binding: 0, visibility: usage.fragment(), sampler: { type: "filtering" } },
          { binding: 1, visibility: usage.fragment(), texture: { sampleType: "float", viewDimension: "2d" } },
        ],
      }),
    );
  }

  private gpuTexture(bundle: WebGpuDeviceBundle, page: BuiltPage, source: TextureSource): GpuTexture {
    const device = bundle.device;
    if (source === this.atlasTexture && this.atlas) {
      source.version = this.atlas.version;
      source.copyWidth = Math.min(source.width, Math.max(1, this.atlas.usedWidth));
      source.copyHeight = Math.min(source.height, Math.max(1, this.atlas.usedHeight));
    }
    const store = source.cacheScope === "renderer" ? this.rendererTextures : page.pageTextures;
    const copy = `${source.copyWidth ?? source.width}x${source.copyHeight ?? source.height}`;
    let entry = store.get(source);
    if (!entry) {
      const texture = device.createTexture({
        size: [Math.max(1, source.width), Math.max(1, source.height)],
        format: "rgba8unorm",
        usage: usage.textureBinding() | usage.textureCopyDst() | usage.renderAttachment(),
      });
      const bindGroup = device.createBindGroup({
        layout: this.bindGroupLayout(device),
        entries: [
          { binding: 0, resource: bundle.sampler },
          { binding: 1, resource: texture.createView() },
        ],
      });
      entry = { texture, bindGroup, version: -1, copy: "" };
      store.set(source, entry);
    }
    if (entry.version !== source.version || entry.copy !== copy) {
      const w = source.copyWidth ?? source.width;
      const h = source.copyHeight ?? source.height;
      const image = source.source as PdfImage | null;
      if (image && (image as PdfImage).data instanceof Uint8ClampedArray) {
        device.queue.writeTexture({ texture: entry.texture }, image.data, { bytesPerRow: image.width * 4 }, [
          image.width,
          image.height,
        ]);
      } else {
        device.queue.copyExternalImageToTexture({ source: source.source }, { texture: entry.texture }, [w, h]);
      }
      entry.version = source.version;
      entry.copy = copy;
    }
    return entry;
  }

  private cached(name: string, make: () => GpuAny): GpuAny {
    let hit = this.pipelines.get(name);
    if (!hit) this.pipelines.set(name, (hit = make()));
    return hit;
  }

  private pipeline(device: GpuAny, kind: "solid" | "texture" | "clip-mask", format: string, stencil: boolean): GpuAny {
    const name = kind === "clip-mask" ? `clip-mask:${format}` : `${kind}:${format}:${stencil ? "stencil" : "plain"}`;
    return this.cached(name, () => {
      const code = kind === "solid" ? SOLID_SHADER : kind === "texture" ? TEXTURE_SHADER : CLIP_SHADER;
      const module = device.createShaderModule({ code });
      const buffers =
        kind === "solid"
          ? [
              {
                arrayStride: 24,
                attributes: [
                  { shaderLocation: 0, offset: 0, format: "float32x2" },
                  { shaderLocation: 1, offset: 8, format: "float32x4" },
                ],
              },
            ]
          : kind === "texture"
            ? [
                {
                  arrayStride: 32,
                  attributes: [
                    { shaderLocation: 0, offset: 0, format: "float32x2" },
                    { shaderLocation: 1, offset: 8, format: "float32x2" },
                    { shaderLocation: 2, offset: 16, format: "float32x4" },
                  ],
                },
              ]
            : [{ arrayStride: 8, attributes: [{ shaderLocation: 0, offset: 0, format: "float32x2" }] }];
      const layout =
        kind === "texture"
          ? this.cached("texture-pipeline-layout", () =>
              device.createPipelineLayout({ bindGroupLayouts: [this.bindGroupLayout(device)] }),
            )
          : "auto";
      const face =
        kind === "clip-mask"
          ? { compare: "equal", passOp: "increment-clamp", failOp: "keep", depthFailOp: "keep" }
          : { compare: "equal", passOp: "keep", failOp: "keep", depthFailOp: "keep" };
      return device.createRenderPipeline({
        layout,
        vertex: { module, entryPoint: "vs", buffers },
        fragment: {
          module,
          entryPoint: "fs",
          targets: [kind === "clip-mask" ? { format, writeMask: 0 } : { format, blend: BLEND }],
        },
        primitive: { topology: "triangle-list" },
        depthStencil:
          kind === "clip-mask" || stencil
            ? {
                format: STENCIL_FORMAT,
                depthCompare: "always",
                depthWriteEnabled: false,
                stencilFront: face,
                stencilBack: face,
              }
            : undefined,
      });
    });
  }

  private scissor(page: BuiltPage, canvas: GpuAny, b: BuiltPage["commands"][number]["scissor"]) {
    if (!b) return { x: 0, y: 0, width: canvas.width, height: canvas.height };
    if (b.maxX <= b.minX || b.maxY <= b.minY) return null;
    const sx = canvas.width / page.width;
    const sy = canvas.height / page.height;
    const x0 = Math.max(0, Math.floor(b.minX * sx));
    const y0 = Math.max(0, Math.floor(canvas.height - b.maxY * sy));
    const x1 = Math.min(canvas.width, x0 + Math.ceil((b.maxX - b.minX) * sx));
    const y1 = Math.min(canvas.height, y0 + Math.ceil((b.maxY - b.minY) * sy));
    return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : null;
  }

  /** Draws a built page; returns the time spent uploading. */
  private drawPage(bundle: WebGpuDeviceBundle, canvas: GpuAny, page: BuiltPage): number {
    const { device, format } = bundle;
    const context = webGpuContext(canvas, bundle);
    const upload = now();
    this.prepare(bundle, page);
    const uploadMs = now() - upload;
    const prepared = page.prepared!;
    const needsStencil = page.commands.some((c) => c.clip);
    const stencil = needsStencil
      ? device.createTexture({
          size: [canvas.width, canvas.height],
          format: STENCIL_FORMAT,
          usage: usage.renderAttachment(),
        })
      : null;
    const encoder = device.createCommandEncoder();
    const target = context.getCurrentTexture().createView();
    const [r, g, b, a] = this.options.background ?? [1, 1, 1, 0];
    let first = true;
    const open = (withStencil: boolean) => {
      const load = first && this.options.clear !== false ? "clear" : "load";
      first = false;
      return encoder.beginRenderPass({
        colorAttachments: [{ view: target, clearValue: { r, g, b, a }, loadOp: load, storeOp: "store" }],
        depthStencilAttachment: withStencil
          ? {
              view: stencil.createView(),
              depthClearValue: 1,
              depthLoadOp: "clear",
              depthStoreOp: "discard",
              stencilClearValue: 0,
              stencilLoadOp: "clear",
              stencilStoreOp: "discard",
            }
          : undefined,
      });
    };
    let shared: GpuAny = null;
    page.commands.forEach((command, i) => {
      const rect = this.scissor(page, canvas, command.scissor);
      if (!rect) return;
      const range = prepared.offsets[i]!;
      const buffer = command.kind === "solid" ? prepared.solid : prepared.texture;
      const bind = (pass: GpuAny, withStencil: boolean) => {
        pass.setPipeline(this.pipeline(device, command.kind, format, withStencil));
        if (command.texture) pass.setBindGroup(0, this.gpuTexture(bundle, page, command.texture).bindGroup);
        pass.setVertexBuffer(0, buffer, range.offset, range.size);
        pass.draw(command.vertexCount);
      };
      if (!command.clip) {
        shared ??= open(false);
        shared.setScissorRect(rect.x, rect.y, rect.width, rect.height);
        bind(shared, false);
        return;
      }
      shared?.end();
      shared = null;
      const pass = open(true);
      pass.setScissorRect(rect.x, rect.y, rect.width, rect.height);
      command.clip.paths.forEach((path, n) => {
        pass.setPipeline(this.pipeline(device, "clip-mask", format, true));
        pass.setStencilReference(n);
        pass.setVertexBuffer(0, prepared.clipBuffers.get(path));
        pass.draw(path.length / 2);
      });
      pass.setStencilReference(command.clip.paths.length);
      bind(pass, true);
      pass.end();
    });
    if (first) shared = open(false);
    shared?.end();
    device.queue.submit([encoder.finish()]);
    stencil?.destroy();
    return uploadMs;
  }

  destroy(): void {
    for (const page of this.cache.values()) page.destroy();
    this.cache.clear();
    for (const tex of this.rendererTextures.values()) tex.texture.destroy?.();
    this.rendererTextures.clear();
    this.pipelines.clear();
  }
}

export class BrowserFixedPdfWebGpuRenderer {
  readonly id = "browser-fixed-pdf-webgpu";
  readonly platform = "browser";
  readonly renderer: WebGpuDisplayListRenderer;

  constructor(options: WebGpuRenderOptions & { renderer?: WebGpuDisplayListRenderer } = {}) {
    this.renderer = options.renderer ?? new WebGpuDisplayListRenderer(options);
  }

  async renderPage(
    document: unknown,
    canvas: GpuAny,
    pageIndex: number,
    options: { scale?: number; devicePixelRatio?: number; rotation?: number } = {},
  ) {
    if (!isPdfFixedDocument(document)) {
      throw new UnsupportedFormatError("BrowserFixedPdfWebGpuRenderer requires a PDF fixed document");
    }
    const page = await document.getPage(pageIndex);
    const viewport = createFixedPageViewport(page, options);
    const result = await this.renderer.renderPage({ document }, canvas, {
      pageIndex,
      scale: viewport.scale * viewport.devicePixelRatio,
    });
    if (canvas.style) {
      canvas.style.width = `${viewport.cssWidth}px`;
      canvas.style.height = `${viewport.cssHeight}px`;
    }
    return {
      ...result,
      cssWidth: viewport.cssWidth,
      cssHeight: viewport.cssHeight,
      pixelWidth: result.width,
      pixelHeight: result.height,
      scale: viewport.scale,
      devicePixelRatio: viewport.devicePixelRatio,
    };
  }

  async prewarmPage(document: unknown, pageIndex: number, options: { scale?: number; devicePixelRatio?: number } = {}) {
    if (!isPdfFixedDocument(document)) {
      throw new UnsupportedFormatError("BrowserFixedPdfWebGpuRenderer requires a PDF fixed document");
    }
    const page = await document.getPage(pageIndex);
    const viewport = createFixedPageViewport(page, options);
    return this.renderer.prewarmPage({ document }, { pageIndex, scale: viewport.scale * viewport.devicePixelRatio });
  }

  destroy(): void {
    this.renderer.destroy();
  }
}

export const createBrowserFixedPdfWebGpuRenderer = (options: WebGpuRenderOptions = {}) =>
  new BrowserFixedPdfWebGpuRenderer(options);
