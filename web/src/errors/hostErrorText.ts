// The text of a failure as the host delivered it. Import refusals are already worded for the reader (the library
// error's message), so the import dialogs show them untranslated.

export function hostErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}
