// The file name that the import dialogs show for a chosen path, whatever separator the platform wrote.

/** The part after the final "/" or "\"; the whole path when that part is empty. */
export function fileNameOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name === "" ? path : name;
}
