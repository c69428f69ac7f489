// The WebGPU device the fixed painters share, the usage flags they need (with numeric fallbacks where the platform
// lacks the named constants), and the blit pass that draws an image or canvas upright onto a WebGPU canvas.
//
// The engine carries no WebGPU type package: the few objects used here are typed loosely as `GpuAny`, and every
// call goes through the members the WebGPU interface defines.

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type GpuAny = any;

export interface WebGpuDeviceBundle {
  device: GpuAny;
  format: string;
  sampler: GpuAny;
}

const globals = globalThis as GpuAny;
const flag = (group: string, name: string, fallback: number): number => {
  const value = globals[group]?.[name];
  return typeof value === "number" ? value : fallback;
};

// The texture and buffer usage enums number their copy destinations differently (2 and 8).
export const usage = {
  textureBinding: () => flag("GPUTextureUsage", "TEXTURE_BINDING", 4),
  textureCopyDst: () => flag("GPUTextureUsage", "COPY_DST", 2),
  renderAttachment: () => flag("GPUTextureUsage", "RENDER_ATTACHMENT", 16),
  vertex: () => flag("GPUBufferUsage", "VERTEX", 32),
  bufferCopyDst: () => flag("GPUBufferUsage", "COPY_DST", 8),
  fragment: () => flag("GPUShaderStage", "FRAGMENT", 2),
};

/** The navigator's GPU, an adapter, a device, the preferred format and a linear sampler; null when any is missing
 * or the request fails. */
export async function requestWebGpuDevice(gpu: GpuAny = globals.navigator?.gpu): Promise<WebGpuDeviceBundle | null> {
  try {
    if (!gpu) return null;
    const adapter = await gpu.requestAdapter();
    if (!adapter) return null;
    const device = await adapter.requestDevice();
    if (!device) return null;
    const format = gpu.getPreferredCanvasFormat?.() ?? "bgra8unorm";
    const sampler = device.createSampler({ magFilter: "linear", minFilter: "linear" });
    return { device, format, sampler };
  } catch {
    // A refused adapter or device is the same as none: the canvas painter draws.
    return null;
  }
}

export function webGpuContext(canvas: GpuAny, bundle: WebGpuDeviceBundle): GpuAny {
  const context = canvas.getContext?.("webgpu");
  if (!context) throw new Error("WebGPU canvas context is unavailable");
  context.configure({ device: bundle.device, format: bundle.format, alphaMode: "premultiplied" });
  return context;
}

const BLIT_SHADER = /* wgsl */ `
struct Out { @builtin(position) position: vec4f, @location(0) uv: vec2f };
@vertex fn vs(@builtin(vertex_index) i: u32) -> Out {
  var p = array<vec2f, 6>(vec2f(-1, -1), vec2f(1, -1), vec2f(1, 1), vec2f(-1, -1), vec2f(1, 1), vec2f(-1, 1));
  var out: Out;
  out.position = vec4f(p[i], 0, 1);
  out.uv = vec2f((p[i].x + 1) / 2, 1 - (p[i].y + 1) / 2);
  return out;
}
@group(0) @binding(0) var s: sampler;
@group(0) @binding(1) var t: texture_2d<f32>;
@fragment fn fs(in: Out) -> @location(0) vec4f { return textureSample(t, s, in.uv); }
`;

function sourceSize(source: GpuAny): { width: number; height: number } {
  const width = source.naturalWidth || source.videoWidth || source.width || 0;
  const height = source.naturalHeight || source.videoHeight || source.height || 0;
  return { width: Math.max(1, width), height: Math.max(1, height) };
}

/** Draws `source` over the whole canvas in one pass (cleared to transparent white); the pipeline is cached per
 * canvas format in `pipelines`. */
export function drawBlit(
  bundle: WebGpuDeviceBundle,
  canvas: GpuAny,
  source: GpuAny,
  pipelines: Map<string, GpuAny>,
): void {
  const { device, format, sampler } = bundle;
  const context = webGpuContext(canvas, bundle);
  let pipeline = pipelines.get(format);
  if (!pipeline) {
    const module = device.createShaderModule({ code: BLIT_SHADER });
    pipeline = device.createRenderPipeline({
      layout: "auto",
      vertex: { module, entryPoint: "vs" },
      fragment: { module, entryPoint: "fs", targets: [{ format }] },
      primitive: { topology: "triangle-list" },
    });
    pipelines.set(format, pipeline);
  }
  const size = sourceSize(source);
  const texture = device.createTexture({
    size: [size.width, size.height],
    format: "rgba8unorm",
    usage: usage.textureBinding() | usage.textureCopyDst() | usage.renderAttachment(),
  });
  try {
    device.queue.copyExternalImageToTexture({ source }, { texture }, [size.width, size.height]);
    const bindGroup = device.createBindGroup({
      layout: pipeline.getBindGroupLayout(0),
      entries: [
        { binding: 0, resource: sampler },
        { binding: 1, resource: texture.createView() },
      ],
    });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({
      colorAttachments: [
        {
          view: context.getCurrentTexture().createView(),
          clearValue: { r: 1, g: 1, b: 1, a: 0 },
          loadOp: "clear",
          storeOp: "store",
        },
      ],
    });
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, bindGroup);
    pass.draw(6);
    pass.end();
    device.queue.submit([encoder.finish()]);
  } finally {
    texture.destroy();
  }
}
