// Turns the host's prepared avatar image into the 512 by 512 JPEG that the upload accepts: the largest centred
// square of the picture, scaled. Used until the interactive crop dialog takes over the choice of the square.
export const AVATAR_SIZE = 512;

/** The prepared JPEG bytes as a Blob. */
export function preparedImageBlob(prepared: { bytes: number[]; mimeType: string }): Blob {
  return new Blob([new Uint8Array(prepared.bytes)], { type: prepared.mimeType || "image/jpeg" });
}

/** The centred square of the image as a 512 by 512 JPEG; fails with "AVATAR_CROP_FAILED" when it cannot draw. */
export async function centredSquareJpeg(image: Blob): Promise<Blob> {
  try {
    const bitmap = await createImageBitmap(image);
    const side = Math.min(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = AVATAR_SIZE;
    canvas.height = AVATAR_SIZE;
    const context = canvas.getContext("2d");
    if (!context || side < 1) throw new Error("AVATAR_CROP_FAILED");
    const left = (bitmap.width - side) / 2;
    const top = (bitmap.height - side) / 2;
    context.drawImage(bitmap, left, top, side, side, 0, 0, AVATAR_SIZE, AVATAR_SIZE);
    bitmap.close?.();
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
    if (!blob) throw new Error("AVATAR_CROP_FAILED");
    return blob;
  } catch {
    throw new Error("AVATAR_CROP_FAILED");
  }
}
