// Byte counts as the settings page shows them: bytes below 1,024, else KB, MB or GB with two decimals below 10 and
// one from 10 on.
const UNITS = ["KB", "MB", "GB"] as const;

export function formatBytes(bytes: number): string {
  if (!(bytes >= 1024)) return `${Math.max(0, Math.floor(bytes || 0))} B`;
  let value = bytes;
  let unit = -1;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(value >= 10 ? 1 : 2)} ${UNITS[unit]}`;
}
