// The host's summary of an EPUB's package (the package path and the spine, read from the book file whose
// fingerprint it carries), handed over with the content record so that the first chapter's member can be read
// while epub.js still reads the package. It is outside input: taken only well-formed and within bounds, used only
// for bytes read from the file it describes, and never for what is displayed: epub.js's spine, read from the
// archive itself, decides that, so a summary that disagrees costs a read, never the wrong chapter.
import { type FileFingerprint, isFileFingerprint } from "../../../services/readerApi/managedFiles";

export interface EpubSpineSummaryItem {
  idref: string;
  /** The manifest item's href as written, relative to the package document; empty when the manifest has none. */
  href: string;
  mediaType: string;
  linear: boolean;
}

export interface EpubPackageSummary {
  /** The package document's archive path, as the container gives it. */
  packagePath: string;
  file: FileFingerprint;
  spine: EpubSpineSummaryItem[];
}

/** The host gives no summary past these; one that passes them is not taken. */
export const MAX_SUMMARY_SPINE_ITEMS = 10_000;
export const MAX_SUMMARY_TEXT = 2_048;

const isText = (value: unknown): value is string => typeof value === "string" && value.length <= MAX_SUMMARY_TEXT;

function spineItem(value: unknown): EpubSpineSummaryItem | undefined {
  const item = value as Partial<EpubSpineSummaryItem> | null;
  if (!item || typeof item !== "object") return undefined;
  const { idref, href, mediaType, linear } = item;
  if (!isText(idref) || !isText(href) || !isText(mediaType) || typeof linear !== "boolean") return undefined;
  return { idref, href, mediaType, linear };
}

/** The summary when it is well-formed and within the bounds; undefined for anything else (or none). */
export function readPackageSummary(value: unknown): EpubPackageSummary | undefined {
  const summary = value as { packagePath?: unknown; file?: Partial<FileFingerprint>; spine?: unknown } | null;
  if (!summary || typeof summary !== "object" || !isText(summary.packagePath) || summary.packagePath === "") return;
  const file = summary.file;
  if (!isFileFingerprint(file)) return undefined;
  if (!Array.isArray(summary.spine) || summary.spine.length > MAX_SUMMARY_SPINE_ITEMS) return undefined;
  const spine: EpubSpineSummaryItem[] = [];
  for (const value of summary.spine) {
    const item = spineItem(value);
    if (!item) return undefined;
    spine.push(item);
  }
  return { packagePath: summary.packagePath, file: { ...file }, spine };
}

/**
 * `href` joined onto the package document's folder as epub.js resolves a spine href into the archive ("/" and the
 * path, "." and ".." resolved, never above the root, escapes kept as written); undefined for a rooted href or one
 * with a scheme, which name no member.
 */
function archiveUrl(packagePath: string, href: string): string | undefined {
  const path = href.split(/[?#]/)[0] ?? "";
  if (path === "" || path.startsWith("/") || /^[a-z][a-z0-9+.-]*:/i.test(path)) return undefined;
  const out = packagePath
    .split("/")
    .slice(0, -1)
    .filter((segment) => segment !== "" && segment !== ".");
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") out.pop();
    else out.push(segment);
  }
  return `/${out.join("/")}`;
}

/** A URL's path with its escapes decoded, for comparing hrefs that one side writes encoded. */
function decoded(url: string | undefined): string | undefined {
  try {
    return url === undefined ? undefined : decodeURIComponent(url);
  } catch {
    return undefined;
  }
}

const DOCUMENT_TYPES = new Set(["application/xhtml+xml", "text/html"]);

/** The spine index a CFI's first steps name (epub.js's spine position), or undefined. */
function cfiSpineIndex(cfi: string): number | undefined {
  const step = /^epubcfi\(\/\d+\/(\d+)/.exec(cfi)?.[1];
  const index = step === undefined ? NaN : Number(step) / 2 - 1;
  return Number.isSafeInteger(index) && index >= 0 ? index : undefined;
}

/**
 * The archive URL (as epub.js resolves it) of the document the first display shows for `target` (a CFI, a
 * package-relative href, or none for the first linear item), as the summary has it; undefined when the summary
 * cannot tell, or the item is shown as something other than itself (a picture, a fallback).
 */
export function firstSectionUrl(summary: EpubPackageSummary, target: string | undefined): string | undefined {
  const urlOf = (href: string) => archiveUrl(summary.packagePath, href);
  let item: EpubSpineSummaryItem | undefined;
  if (target === undefined || target === "") item = summary.spine.find((candidate) => candidate.linear);
  else if (target.startsWith("epubcfi(")) {
    const index = cfiSpineIndex(target);
    item = index === undefined ? undefined : summary.spine[index];
  } else {
    const wanted = decoded(urlOf(target));
    item =
      wanted === undefined ? undefined : summary.spine.find((candidate) => decoded(urlOf(candidate.href)) === wanted);
  }
  if (!item || !DOCUMENT_TYPES.has(item.mediaType.trim().toLowerCase())) return undefined;
  return urlOf(item.href);
}
