// A stand-in for react-advanced-cropper in the avatar tests: jsdom loads no images and draws nothing, so the
// cropper reports its image as loaded (or failed, for a source containing "broken") once mounted, records every
// call the dialog makes, and hands out a canvas of the size the test chooses.
import { forwardRef, useEffect, useImperativeHandle } from "react";

export interface FakeCropperCall {
  method: string;
  args: unknown[];
}

export const cropperLog = {
  calls: [] as FakeCropperCall[],
  /** Every cropper mounted, by source, in order: a new source must make a new one. */
  mounted: [] as string[],
  props: undefined as Record<string, unknown> | undefined,
  /** The canvas getCanvas hands out: its size, or none at all. */
  canvasSize: { width: 512, height: 512 } as { width: number; height: number } | null,
  /** Holds the load report back until `loadNow` is called. */
  holdLoad: false,
  loadNow: undefined as (() => void) | undefined,
  reset() {
    this.calls = [];
    this.mounted = [];
    this.props = undefined;
    this.canvasSize = { width: 512, height: 512 };
    this.holdLoad = false;
    this.loadNow = undefined;
  },
};

interface Props {
  src?: string;
  onReady?: () => void;
  onError?: () => void;
  [prop: string]: unknown;
}

export const ImageRestriction = { fillArea: "fillArea", fitArea: "fitArea", stencil: "stencil", none: "none" };

export const Cropper = forwardRef<unknown, Props>(function FakeCropper(props, ref) {
  cropperLog.props = props;
  const record =
    (method: string, answer?: () => unknown) =>
    (...args: unknown[]) => {
      cropperLog.calls.push({ method, args });
      return answer?.();
    };
  useImperativeHandle(ref, () => ({
    zoomImage: record("zoomImage"),
    rotateImage: record("rotateImage"),
    reset: record("reset"),
    getCanvas: record("getCanvas", () => {
      if (!cropperLog.canvasSize) return null;
      const canvas = document.createElement("canvas");
      canvas.width = cropperLog.canvasSize.width;
      canvas.height = cropperLog.canvasSize.height;
      return canvas;
    }),
  }));
  useEffect(() => {
    cropperLog.mounted.push(String(props.src));
    const { onReady, onError } = props as { onReady?: () => void; onError?: () => void };
    const report = () => (String(props.src).includes("broken") ? onError?.() : onReady?.());
    if (cropperLog.holdLoad) cropperLog.loadNow = report;
    else report();
    // One report per mounted cropper, as the real one loads its image once.
  }, []);
  return <div className="avatar-cropper" data-src={props.src} />;
});

export type CropperRef = unknown;

/**
 * jsdom has no 2D context and no JPEG encoder: a context that records what is drawn, and toBlob giving a Blob of
 * the asked type whose text names the canvas size and the quality (or nothing, when `encodes` is false).
 */
export function installCanvasStubs(encodes: { value: boolean }) {
  const drawn: { fillStyle: unknown; calls: string[]; width: number; height: number }[] = [];
  const originalGetContext = HTMLCanvasElement.prototype.getContext;
  const originalToBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.getContext = function getContext(this: HTMLCanvasElement) {
    const entry = { fillStyle: undefined as unknown, calls: [] as string[], width: this.width, height: this.height };
    drawn.push(entry);
    return {
      set fillStyle(value: unknown) {
        entry.fillStyle = value;
      },
      imageSmoothingEnabled: false,
      imageSmoothingQuality: "low",
      fillRect: (...args: unknown[]) => entry.calls.push(`fillRect ${args.join(",")}`),
      drawImage: (...args: unknown[]) => entry.calls.push(`drawImage ${args.slice(1).join(",")}`),
    } as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.toBlob = function toBlob(
    this: HTMLCanvasElement,
    callback: BlobCallback,
    type?: string,
    quality?: number,
  ) {
    const text = `${this.width}x${this.height} ${type} ${quality}`;
    callback(encodes.value ? new Blob([text], { type }) : null);
  };
  return {
    drawn,
    restore() {
      HTMLCanvasElement.prototype.getContext = originalGetContext;
      HTMLCanvasElement.prototype.toBlob = originalToBlob;
    },
  };
}
