// The form in which catalogue texts are written: one row per message key with its Simplified Chinese, Traditional
// Chinese and English text, so that a key cannot be forgotten in one language.

export type MessageRow = readonly [key: string, zhCN: string, zhTW: string, enUS: string];
