// Confirming a staged first sync: every local publication id, the per-book decisions and the chosen side of the
// reading settings go to the host, and the fresh status comes back so that the choice can disappear.
import { readerApi, type ReaderSyncStatusDto } from "../services/readerApi";
import { type BootstrapSummary, type DecisionMap, publicationDecisions } from "./syncRecords";

export type PreferenceChoice = "CLOUD" | "LOCAL";

/** Lists, confirms and re-reads the status; any failure of these steps goes to the caller. */
export async function confirmFirstSync(
  summary: BootstrapSummary | undefined,
  decisions: DecisionMap,
  preferenceChoice: PreferenceChoice,
): Promise<ReaderSyncStatusDto> {
  const publications = await readerApi.listPublications();
  await readerApi.confirmReaderBootstrap({
    localPublicationIds: publications.map((item) => item.id),
    preferenceChoice,
    publicationDecisions: publicationDecisions(summary, decisions),
  });
  return readerApi.getReaderSyncStatus();
}
