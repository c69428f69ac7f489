// Image media types and file extensions, for naming extracted resources and typing blobs.

const IMAGE_EXTENSION = /\.(jpg|jpeg|png|gif|webp|svg|avif|bmp)$/i;

export function imageExtensionOfUrl(url: string): string | undefined {
  const path = url.split(/[?#]/, 1)[0] ?? "";
  const match = IMAGE_EXTENSION.exec(path);
  if (!match) return undefined;
  const ext = match[1]!.toLowerCase();
  return ext === "jpeg" ? ".jpg" : `.${ext}`;
}

const EXTENSION_BY_TYPE: Record<string, string> = {
  "image/jpeg": ".jpg",
  "image/png": ".png",
  "image/gif": ".gif",
  "image/webp": ".webp",
  "image/svg+xml": ".svg",
  "image/avif": ".avif",
};

export function extensionForMediaType(mediaType: string, url = ""): string {
  return EXTENSION_BY_TYPE[mediaType] ?? imageExtensionOfUrl(url) ?? ".bin";
}

const TYPE_BY_EXTENSION: Record<string, string> = {
  ".jpg": "image/jpeg",
  ".png": "image/png",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
  ".avif": "image/avif",
  ".bmp": "image/bmp",
};

export function mediaTypeOfUrl(url: string): string {
  const ext = imageExtensionOfUrl(url);
  return (ext && TYPE_BY_EXTENSION[ext]) ?? "application/octet-stream";
}
