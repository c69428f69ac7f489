// The headers at the start of a MOBI book part: PalmDOC, MOBI, the KF8 additions and the EXTH metadata block,
// plus the language tag from the header's locale codes. Fields past the end of the record read as absent.
import { UnsupportedFormatError } from "../core/errors";
import { asciiAt, mobiError, u16, u32, u8 } from "./mobi-pdb";

export interface PalmDocHeader {
  compression?: number;
  numTextRecords?: number;
  recordSize?: number;
  encryption?: number;
}

export interface MobiHeader {
  magic: string;
  length?: number;
  type?: number;
  encoding?: number;
  uid?: number;
  version?: number;
  titleOffset?: number;
  titleLength?: number;
  localeRegion?: number;
  localeLanguage?: number;
  resourceStart?: number;
  huffcdic?: number;
  numHuffcdic?: number;
  exthFlag?: number;
  trailingFlags?: number;
  indx?: number;
  /** The raw title bytes and the language tag derived from the locale codes. */
  title: Uint8Array;
  language?: string;
}

export interface Kf8Header {
  resourceStart?: number;
  fdst?: number;
  numFdst?: number;
  frag?: number;
  skel?: number;
  guide?: number;
}

export type ExthValue = Uint8Array | number;

/** EXTH entries by key; list keys keep every occurrence, text values stay bytes until the encoding is known. */
export interface ExthHeader {
  [key: string]: ExthValue | Uint8Array[] | undefined;
}

export interface MobiHeaders {
  palmdoc: PalmDocHeader;
  mobi: MobiHeader;
  exth?: ExthHeader;
  kf8?: Kf8Header;
}

const EXTH_TAGS: Record<number, [key: string, kind: "text" | "number", list: boolean]> = {
  100: ["creator", "text", true],
  101: ["publisher", "text", false],
  103: ["description", "text", false],
  104: ["isbn", "text", false],
  105: ["subject", "text", true],
  106: ["date", "text", false],
  108: ["contributor", "text", true],
  109: ["rights", "text", false],
  110: ["subjectCode", "text", true],
  112: ["source", "text", true],
  113: ["asin", "text", false],
  121: ["boundary", "number", false],
  122: ["fixedLayout", "text", false],
  125: ["numResources", "number", false],
  126: ["originalResolution", "text", false],
  127: ["zeroGutter", "text", false],
  128: ["zeroMargin", "text", false],
  129: ["coverURI", "text", false],
  132: ["regionMagnification", "text", false],
  201: ["coverOffset", "number", false],
  202: ["thumbnailOffset", "number", false],
  503: ["title", "text", false],
  524: ["language", "text", true],
  527: ["pageProgressionDirection", "text", false],
};

// Rows of language tags by locale language; "" marks a region without a tag of its own.
const LOCALES: Record<number, string[]> = {
  1: "ar ar-SA ar-IQ ar-EG ar-LY ar-DZ ar-MA ar-TN ar-OM ar-YE ar-SY ar-JO ar-LB ar-KW ar-AE ar-BH ar-QA".split(" "),
  2: ["bg"],
  3: ["ca"],
  4: ["zh", "zh-TW", "zh-CN", "zh-HK", "zh-SG"],
  5: ["cs"],
  6: ["da"],
  7: ["de", "de-DE", "de-CH", "de-AT", "de-LU", "de-LI"],
  8: ["el"],
  9: "en en-US en-GB en-AU en-CA en-NZ en-IE en-ZA en-JM - en-BZ en-TT en-ZW en-PH".split(" "),
  10: "es es-ES es-MX - es-GT es-CR es-PA es-DO es-VE es-CO es-PE es-AR es-EC es-CL es-UY es-PY es-BO es-SV es-HN es-NI es-PR".split(
    " ",
  ),
  11: ["fi"],
  12: ["fr", "fr-FR", "fr-BE", "fr-CA", "fr-CH", "fr-LU", "fr-MC"],
  13: ["he"],
  14: ["hu"],
  15: ["is"],
  16: ["it", "it-IT", "it-CH"],
  17: ["ja"],
  18: ["ko"],
  19: ["nl", "nl-NL", "nl-BE"],
  20: ["no", "nb", "nn"],
  21: ["pl"],
  22: ["pt", "pt-BR", "pt-PT"],
  23: ["rm"],
  24: ["ro"],
  25: ["ru"],
  26: ["hr", "-", "sr"],
  27: ["sk"],
  28: ["sq"],
  29: ["sv", "sv-SE", "sv-FI"],
  30: ["th"],
  31: ["tr"],
  32: ["ur"],
  33: ["id"],
  34: ["uk"],
  35: ["be"],
  36: ["sl"],
  37: ["et"],
  38: ["lv"],
  39: ["lt"],
  41: ["fa"],
  42: ["vi"],
  43: ["hy"],
  44: ["az"],
  45: ["eu"],
  46: ["hsb"],
  47: ["mk"],
  48: ["st"],
  49: ["ts"],
  50: ["tn"],
  52: ["xh"],
  53: ["zu"],
  54: ["af"],
  55: ["ka"],
  56: ["fo"],
  57: ["hi"],
  58: ["mt"],
  59: ["se"],
  62: ["ms"],
  63: ["kk"],
  65: ["sw"],
  67: ["uz", "-", "uz-UZ"],
  68: ["tt"],
  69: ["bn"],
  70: ["pa"],
  71: ["gu"],
  72: ["or"],
  73: ["ta"],
  74: ["te"],
  75: ["kn"],
  76: ["ml"],
  77: ["as"],
  78: ["mr"],
  79: ["sa"],
  82: ["cy", "cy-GB"],
  83: ["gl", "gl-ES"],
  87: ["kok"],
  97: ["ne"],
  98: ["fy"],
};

export function localeLanguageTag(language: number | undefined, region: number | undefined): string | undefined {
  const row = language === undefined ? undefined : LOCALES[language];
  if (!row) return undefined;
  const element = region === undefined ? undefined : row[region >> 2];
  return element && element !== "-" ? element : row[0];
}

export function parsePalmDocHeader(record: Uint8Array): PalmDocHeader {
  return {
    compression: u16(record, 0),
    numTextRecords: u16(record, 8),
    recordSize: u16(record, 10),
    encryption: u16(record, 12),
  };
}

export function parseMobiHeader(record: Uint8Array): MobiHeader {
  const magic = asciiAt(record, 16, 4);
  if (magic !== "MOBI") throw mobiError("Missing MOBI header");
  const at = (offset: number) => u32(record, 16 + offset);
  const titleOffset = u32(record, 84);
  const titleLength = u32(record, 88);
  let title = new Uint8Array(0);
  if (titleOffset !== undefined && titleLength !== undefined && titleOffset < record.length) {
    title = record.slice(titleOffset, Math.min(record.length, titleOffset + titleLength));
  }
  const localeRegion = u8(record, 94);
  const localeLanguage = u8(record, 95);
  return {
    magic,
    length: at(4),
    type: at(8),
    encoding: at(12),
    uid: at(16),
    version: at(20),
    titleOffset,
    titleLength,
    localeRegion,
    localeLanguage,
    resourceStart: u32(record, 108),
    huffcdic: u32(record, 112),
    numHuffcdic: u32(record, 116),
    exthFlag: u32(record, 128),
    trailingFlags: u32(record, 240),
    indx: u32(record, 244),
    title,
    language: localeLanguageTag(localeLanguage, localeRegion),
  };
}

export function parseKf8Header(record: Uint8Array): Kf8Header {
  return {
    resourceStart: u32(record, 108),
    fdst: u32(record, 192),
    numFdst: u32(record, 196),
    frag: u32(record, 248),
    skel: u32(record, 252),
    guide: u32(record, 260),
  };
}

export function parseExth(record: Uint8Array, start: number): ExthHeader {
  if (asciiAt(record, start, 4) !== "EXTH") throw mobiError("Invalid EXTH header");
  const length = u32(record, start + 4) ?? 0;
  const count = u32(record, start + 8) ?? 0;
  // Entries must stay inside both the declared block and the record; a bad entry length ends the walk.
  const end = Math.min(record.length, start + Math.max(length, 12));
  const exth: ExthHeader = {};
  let position = start + 12;
  for (let i = 0; i < count && position + 8 <= end; i++) {
    const type = u32(record, position)!;
    const size = u32(record, position + 4)!;
    if (size < 8 || position + size > end) break;
    const data = record.slice(position + 8, position + size);
    position += size;
    const tag = EXTH_TAGS[type];
    if (!tag) continue;
    const [key, kind, list] = tag;
    const value: ExthValue = kind === "number" ? (u32(data, 0) ?? u16(data, 0) ?? u8(data, 0) ?? 0) : data;
    if (list) ((exth[key] as Uint8Array[] | undefined) ?? (exth[key] = [])).push(value as Uint8Array);
    else exth[key] = value;
  }
  return exth;
}

/** Parses the first record of a book part. Encrypted books are refused: their text would decode to noise. */
export function parseBookHeaders(record: Uint8Array): MobiHeaders {
  const palmdoc = parsePalmDocHeader(record);
  const mobi = parseMobiHeader(record);
  if (palmdoc.encryption !== undefined && palmdoc.encryption !== 0) {
    throw new UnsupportedFormatError("Encrypted book is not supported");
  }
  const headers: MobiHeaders = { palmdoc, mobi };
  if (mobi.exthFlag !== undefined && (mobi.exthFlag & 0x40) !== 0) {
    headers.exth = parseExth(record, (mobi.length ?? 0) + 16);
  }
  if ((mobi.version ?? 0) >= 8) headers.kf8 = parseKf8Header(record);
  return headers;
}
