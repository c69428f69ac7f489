import type { CloudPublicationProjectionDto } from "../services/readerApi";

/** A ready cloud-only EPUB as the host projects it, titled "Title <id>" unless `extra` says otherwise. */
export function cloudProjection(
  id: string,
  extra: Partial<CloudPublicationProjectionDto> = {},
): CloudPublicationProjectionDto {
  return {
    cloudPublicationId: id,
    localPublicationId: null,
    title: `Title ${id}`,
    author: "",
    format: "EPUB",
    resourceSyncPolicy: "BOOK_FILE",
    cloudFileState: "READY",
    localReady: false,
    publicationType: "ebook",
    coverBlobId: null,
    coverPath: null,
    ...extra,
  };
}
