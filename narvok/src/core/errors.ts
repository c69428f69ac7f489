// The engine's error family. Every failure the engine reports is an EBookError; callers tell the kinds apart by
// `code` (the reader page maps codes to messages), never by class identity, since chunks may be loaded twice.

export class EBookError extends Error {
  readonly code: string;

  constructor(message: string, code: string) {
    super(message);
    this.name = "EBookError";
    this.code = code;
  }
}

export class ParseError extends EBookError {
  readonly format: string;

  constructor(message: string, format: string) {
    super(message, "PARSE_ERROR");
    this.name = "ParseError";
    this.format = format;
  }
}

export class UnsupportedFormatError extends EBookError {
  constructor(message = "Unsupported file format") {
    super(message, "UNSUPPORTED_FORMAT");
    this.name = "UnsupportedFormatError";
  }
}

export class CorruptedFileError extends EBookError {
  readonly format: string;

  constructor(message: string, format: string) {
    super(message, "CORRUPTED_FILE");
    this.name = "CorruptedFileError";
    this.format = format;
  }
}

export class AdapterRequiredError extends EBookError {
  /** `missing` names what the caller left out, e.g. "domAdapter and urlFactory". */
  constructor(missing: string) {
    super(`${missing} is required but was not provided in ParserOptions`, "ADAPTER_REQUIRED");
    this.name = "AdapterRequiredError";
  }
}

export class UnsupportedInputError extends EBookError {
  constructor(message = "Input type not supported") {
    super(message, "UNSUPPORTED_INPUT");
    this.name = "UnsupportedInputError";
  }
}

/** A book part past one of the engine's safety limits (core/limits.ts); `limit` names which. */
export class LimitExceededError extends EBookError {
  readonly limit: string;

  constructor(message: string, limit: string) {
    super(message, "LIMIT_EXCEEDED");
    this.name = "LimitExceededError";
    this.limit = limit;
  }
}
