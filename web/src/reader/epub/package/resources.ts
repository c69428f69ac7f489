// An opened EPUB's resources (images, fonts, sheets) become URLs when a section or sheet that names them loads, not
// all of them before the book counts as ready: epub.js would inflate every resource in the archive before the first
// section is shown, seconds for an illustrated book. Each resource is made once, at its manifest index, so the
// substitution finds exactly the URLs made so far. Links are found and swapped whole (links.ts).
import { linkedResources, substituteLinks, type LinkedText, type ResourceTable } from "./links";

interface ResourcesLike extends ResourceTable {
  createUrl: (url: string) => Promise<string>;
}

interface BookLike {
  resources?: unknown;
  replacements?: () => Promise<unknown>;
  spine: {
    hooks: {
      serialize: { register: (hook: (output: string, section: { url?: string; output?: string }) => unknown) => void };
    };
  };
}

const making = new WeakMap<object, Map<number, Promise<void>>>();

/** Makes the URL of every resource that `content` (a section's markup or a sheet at `url`) links to and has none yet. */
export function ensureResourceUrls(
  resources: unknown,
  content: string,
  url: string | undefined,
  kind: LinkedText,
): Promise<void> {
  const r = resources as ResourcesLike | undefined;
  if (!r || !Array.isArray(r.urls) || !Array.isArray(r.replacementUrls)) return Promise.resolve();
  let inFlight = making.get(r);
  if (!inFlight) making.set(r, (inFlight = new Map()));
  const waits: Promise<void>[] = [];
  for (const index of linkedResources(r, content, url ?? "/", kind)) {
    if (r.replacementUrls[index]) continue;
    let made = inFlight.get(index);
    if (!made) {
      const href = r.urls[index]!;
      made = r.createUrl(r.settings.resolver(href)).then(
        (created) => {
          if (typeof created === "string" && r.replacementUrls) r.replacementUrls[index] = created;
        },
        // A resource that cannot be read stays as the book wrote it, as the eager substitution left it.
        () => undefined,
      );
      inFlight.set(index, made);
    }
    waits.push(made);
  }
  return Promise.all(waits).then(() => undefined);
}

/** `content` (markup or a sheet at `url`) with its links to resources whose URLs are made swapped for them. */
export function substituteResources(resources: unknown, content: string, url: string, kind: LinkedText): string {
  const r = resources as ResourcesLike | undefined;
  if (!r || !Array.isArray(r.urls) || !Array.isArray(r.replacementUrls)) return content;
  return substituteLinks(r, content, url, kind);
}

/** Installs the deferred substitution on a book before it opens: its sections' resources are made as they load. */
export function deferResourceUrls(book: unknown): void {
  const b = book as BookLike;
  b.replacements = () => {
    b.spine.hooks.serialize.register(async (output, section) => {
      const resources = b.resources as ResourcesLike | undefined;
      if (!resources) return;
      await ensureResourceUrls(resources, output, section.url, "markup");
      section.output = substituteResources(resources, output, section.url ?? "/", "markup");
    });
    return Promise.resolve();
  };
}
