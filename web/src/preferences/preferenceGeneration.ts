// The generation record kept beside each roaming key: the record is the truth, the plain key its mirror for the
// readers. A read repairs a plain key that differs from its record and verifies that neither changed meanwhile.
import type { FieldClocks } from "./fieldClocks";
import { FIELD_STORAGE_KEYS, type RoamingField, generationKey } from "./preferenceFields";

export interface PreferenceGeneration {
  token: string;
  serializedValue: string | null;
  fieldClocks?: FieldClocks;
}

/** What a read gives: the text the plain key holds, and the record's token and clocks when there is a record. */
export interface GenerationRead {
  text: string | null;
  token: string | undefined;
  fieldClocks: FieldClocks | undefined;
}

const MAX_READ_ATTEMPTS = 4;

function parseGeneration(raw: string): PreferenceGeneration {
  const parsed: unknown = JSON.parse(raw);
  const record = parsed as Partial<PreferenceGeneration> | null;
  if (
    record === null ||
    typeof record !== "object" ||
    Array.isArray(record) ||
    typeof record.token !== "string" ||
    (record.serializedValue !== null && typeof record.serializedValue !== "string")
  ) {
    throw new Error("Preference cache generation is invalid");
  }
  const clocks = record.fieldClocks;
  const validClocks =
    clocks && typeof clocks === "object" && !Array.isArray(clocks)
      ? Object.fromEntries(Object.entries(clocks).filter(([, clock]) => typeof clock === "number"))
      : undefined;
  return { token: record.token, serializedValue: record.serializedValue, fieldClocks: validClocks };
}

function writePlain(storage: Storage, field: RoamingField, text: string | null): void {
  if (text === null) storage.removeItem(FIELD_STORAGE_KEYS[field]);
  else storage.setItem(FIELD_STORAGE_KEYS[field], text);
}

export function readPreferenceGeneration(storage: Storage, field: RoamingField): GenerationRead {
  const plainKey = FIELD_STORAGE_KEYS[field];
  const recordKey = generationKey(field);
  for (let attempt = 0; attempt < MAX_READ_ATTEMPTS; attempt += 1) {
    const rawRecord = storage.getItem(recordKey);
    const plain = storage.getItem(plainKey);
    if (rawRecord === null) return { text: plain, token: undefined, fieldClocks: undefined };
    const record = parseGeneration(rawRecord);
    if (plain !== record.serializedValue) writePlain(storage, field, record.serializedValue);
    if (storage.getItem(recordKey) === rawRecord && storage.getItem(plainKey) === record.serializedValue) {
      return { text: record.serializedValue, token: record.token, fieldClocks: record.fieldClocks };
    }
  }
  throw new Error("Preference cache changed during coordination");
}

/** Writes the record first, then its mirror; clocks are left out for a value that came from the host. */
export function writePreferenceGeneration(
  storage: Storage,
  field: RoamingField,
  token: string,
  text: string | null,
  clocks: FieldClocks | undefined,
): void {
  const record: PreferenceGeneration = { token, serializedValue: text };
  if (clocks) record.fieldClocks = clocks;
  storage.setItem(generationKey(field), JSON.stringify(record));
  writePlain(storage, field, text);
}
