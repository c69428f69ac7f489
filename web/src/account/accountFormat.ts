// How the account page writes sizes and the account's identity: storage byte counts up to terabytes, the letter
// shown for an account without an avatar, and the usage bar's fill.
import type { ReaderAccountDto } from "../services/readerApi";

const UNITS = ["KB", "MB", "GB", "TB"] as const;

/** Bytes below 1024 as "n B"; otherwise KB, MB, GB or TB with two decimals below 10 and one from 10 on. */
export function formatAccountBytes(bytes: number): string {
  const count = Number.isFinite(bytes) ? Math.max(0, bytes) : 0;
  if (count < 1024) return `${Math.floor(count)} B`;
  let value = count / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(value >= 10 ? 1 : 2)} ${UNITS[unit]}`;
}

/** The account's shown name: its display name, else its user name. */
export function accountName(account: ReaderAccountDto): string {
  return account.displayName?.trim() || account.userName?.trim() || "";
}

/** The first character of the shown name, upper-cased in the interface language; "U" without a name. */
export function accountLetter(account: ReaderAccountDto, language: string): string {
  const name = accountName(account);
  if (name === "") return "U";
  const first = Array.from(name)[0];
  try {
    return first.toLocaleUpperCase(language);
  } catch {
    return first.toUpperCase();
  }
}

/** The usage bar's fill in per cent: used plus reserved over the quota, a quota of 0 counted as 1 byte. */
export function usagePercent(account: ReaderAccountDto): number {
  const used = Math.max(0, account.usedBytes || 0) + Math.max(0, account.reservedBytes || 0);
  return Math.min(100, (used / Math.max(account.quotaBytes || 0, 1)) * 100);
}
