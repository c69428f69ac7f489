// A book's stored format as the interface names it. The stored codes are file formats ("EPUB", "AZW3"), which read
// the same in every language, except the code of a comic kept as a folder of images ("DIR"), which is no format a
// reader knows: it is named in the interface's language.
import { translate } from "./i18n";

type Translate = (key: string) => string;

/** The format's name, in full. */
export function formatName(format: string, t: Translate = translate): string {
  return format.toUpperCase() === "DIR" ? t("format.imageFolder") : format;
}

/** The name in a small format box: a file format's first four letters, or the folder's short name. */
export function shortFormatName(format: string, t: Translate = translate): string {
  return format.toUpperCase() === "DIR" ? t("format.imageFolderShort") : format.slice(0, 4);
}
