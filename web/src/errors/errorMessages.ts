// Reduces any failure that reaches a view to one error code and shows that code's message in the view's language.
// Codes come from the host, from the reader-account server through the host, and from the web interface itself.
import { ERROR_MESSAGE_ROWS } from "../i18n/messages/errors";

const EXPORT_MESSAGE_KEYS: Readonly<Record<string, string>> = {
  EXPORT_LOCAL_REQUIRED: "export.localRequired",
  EXPORT_BUSY: "export.busy",
  EXPORT_DESTINATION_INVALID: "export.destinationInvalid",
  EXPORT_NO_SPACE: "export.noSpace",
  EXPORT_WRITE_FAILED: "export.writeFailed",
  EXPORT_READ_FAILED: "export.readFailed",
  EXPORT_CHECKSUM_FAILED: "export.checksumFailed",
  EXPORT_CANCELLED: "export.cancelled",
};

/** Error code → message key; the export codes use the export namespace, every other code "errors.<code>". */
export const errorMessageKeys: Readonly<Record<string, string>> = Object.freeze({
  ...EXPORT_MESSAGE_KEYS,
  ...Object.fromEntries(ERROR_MESSAGE_ROWS.map(([code]) => [code, `errors.${code.toLowerCase()}`])),
});

export const FALLBACK_ERROR_CODE = "READER_API_ERROR";

const WHOLE_CODE = /^[A-Z][A-Z0-9_]{3,}$/;
const CODE_RUN = /[A-Z][A-Z0-9_]{3,}/;

function textOf(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  try {
    return String(value);
  } catch {
    return "";
  }
}

/** The error code of a failure value of any form; "READER_API_ERROR" when none is found. Never throws. */
export function errorCodeOf(value: unknown): string {
  try {
    if (value !== null && typeof value === "object") {
      const record = value as { errorKey?: unknown; code?: unknown };
      const field = record.errorKey === undefined || record.errorKey === null ? record.code : record.errorKey;
      if (typeof field === "string" && WHOLE_CODE.test(field)) return field;
    }
    const run = CODE_RUN.exec(textOf(value));
    return run ? run[0] : FALLBACK_ERROR_CODE;
  } catch {
    return FALLBACK_ERROR_CODE;
  }
}

/** The message of a failure in the language of the given translate function (the view's t). */
export function describeError(value: unknown, t: (key: string) => string): string {
  const code = errorCodeOf(value);
  const key = errorMessageKeys[code] ?? errorMessageKeys[FALLBACK_ERROR_CODE];
  try {
    return t(key);
  } catch {
    return "";
  }
}
