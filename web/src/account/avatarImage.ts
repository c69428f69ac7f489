// The avatar's pictures between the steps of its change: the host's prepared JPEG read as a data URL for the crop
// dialog, the checks of a file picked in the browser preview, and the crop rendered as the 512 by 512 JPEG that
// the host's upload check accepts (any other size is refused there, so the size is made exact here).
export const AVATAR_SIZE = 512;
export const AVATAR_JPEG_QUALITY = 0.9;
/** The ground of the square: where the image leaves it uncovered or transparent, the avatar is white. */
export const AVATAR_FILL = "#ffffff";
/** The file types the host prepares; the preview's file input offers the same. */
export const AVATAR_SOURCE_TYPES = ["image/jpeg", "image/png", "image/webp"] as const;
export const AVATAR_SOURCE_EXTENSIONS = ["jpg", "jpeg", "png", "webp"];
export const AVATAR_SOURCE_MAX_BYTES = 8 * 1024 * 1024;

const CROP_FAILED = "AVATAR_CROP_FAILED";

/** The options of the cropper's canvas: the exact size, drawn smoothly at high quality on white. */
export const AVATAR_CANVAS_OPTIONS = {
  width: AVATAR_SIZE,
  height: AVATAR_SIZE,
  fillColor: AVATAR_FILL,
  imageSmoothingEnabled: true,
  imageSmoothingQuality: "high",
} as const;

/** The prepared JPEG bytes as a Blob. */
export function preparedImageBlob(prepared: { bytes: number[]; mimeType: string }): Blob {
  return new Blob([new Uint8Array(prepared.bytes)], { type: prepared.mimeType || "image/jpeg" });
}

/** A picture as a data URL; a read without text fails with "AVATAR_CROP_FAILED", a failed read with its error. */
export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = reader.result;
      if (typeof text === "string" && text !== "") resolve(text);
      else reject(new Error(CROP_FAILED));
    };
    reader.onerror = () => reject(reader.error ?? new Error(CROP_FAILED));
    reader.readAsDataURL(blob);
  });
}

/** Why a file picked in the browser preview cannot be an avatar, or nothing when it can. */
export function previewFileRefusal(file: Pick<File, "type" | "size">): string | undefined {
  if (!(AVATAR_SOURCE_TYPES as readonly string[]).includes(file.type)) return "AVATAR_FORMAT_INVALID";
  if (file.size === 0) return "AVATAR_FILE_EMPTY";
  if (file.size > AVATAR_SOURCE_MAX_BYTES) return "AVATAR_FILE_TOO_LARGE";
  return undefined;
}

/** `canvas` at exactly the avatar's size: redrawn on a white square when the cropper rounded it otherwise. */
function exactSquare(canvas: HTMLCanvasElement): HTMLCanvasElement {
  if (canvas.width === AVATAR_SIZE && canvas.height === AVATAR_SIZE) return canvas;
  const square = document.createElement("canvas");
  square.width = AVATAR_SIZE;
  square.height = AVATAR_SIZE;
  const context = square.getContext("2d");
  if (!context) throw new Error(CROP_FAILED);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.fillStyle = AVATAR_FILL;
  context.fillRect(0, 0, AVATAR_SIZE, AVATAR_SIZE);
  context.drawImage(canvas, 0, 0, AVATAR_SIZE, AVATAR_SIZE);
  return square;
}

/** The cropper's canvas as the avatar JPEG; no canvas, or no encoding, fails with "AVATAR_CROP_FAILED". */
export async function avatarJpeg(canvas: HTMLCanvasElement | null | undefined): Promise<Blob> {
  if (!canvas) throw new Error(CROP_FAILED);
  const square = exactSquare(canvas);
  const blob = await new Promise<Blob | null>((resolve) => square.toBlob(resolve, "image/jpeg", AVATAR_JPEG_QUALITY));
  if (!blob) throw new Error(CROP_FAILED);
  return blob;
}
