// Vitest setup: the texts of the views loaded later are in the catalogues from the start of every test file.
import "../src/i18n/laterMessages";
