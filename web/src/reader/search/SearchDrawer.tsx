// The search drawer of the book pages (engine, PDF and EPUB): the query field with its counter and clear button,
// the search button, the spinner while the whole book is searched, the result list with the query marked in each
// excerpt, and below it the button for more results or the hint to refine the query.
import type { FormEvent } from "react";
import { useI18n } from "../../i18n/useI18n";
import type { BookSearch, SearchHit } from "./useBookSearch";
import { markExcerpt, moreResultsState, QUERY_COUNTER_FROM, QUERY_MAX_CHARS } from "./searchLimits";
import "./search.css";

export interface SearchDrawerProps<R extends SearchHit> {
  search: BookSearch<R>;
  onShow: (result: R) => void;
  /** Every occurrence in an excerpt is marked (the EPUB page), else only the first. */
  markAll?: boolean;
  /** The id of the result last shown, marked as current in the list. */
  shownId?: string;
}

export function SearchDrawer<R extends SearchHit>({ search, onShow, markAll = false, shownId }: SearchDrawerProps<R>) {
  const { t } = useI18n();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!search.running && search.query.trim()) search.submit();
  };
  const more = moreResultsState(search.limit, search.hasMore);
  return (
    <aside className="book-search-drawer" aria-label={t("component.addPublicationDialog.search")}>
      <form className="book-search-form" role="search" onSubmit={submit}>
        <div className="book-search-field">
          <input
            type="text"
            enterKeyHint="search"
            value={search.query}
            autoFocus
            aria-label={t("component.addPublicationDialog.search")}
            onChange={(event) => search.type(event.target.value)}
            onKeyDown={(event) => {
              // The page's keys (Escape closes the page, arrows turn it) stay out of the field.
              event.stopPropagation();
              if (event.key === "Escape") search.setOpen(false);
            }}
          />
          {search.query.length >= QUERY_COUNTER_FROM ? (
            <span className="book-search-count">{`${search.query.length}/${QUERY_MAX_CHARS}`}</span>
          ) : null}
          {search.query ? (
            <button
              type="button"
              className="book-search-clear"
              aria-label={t("page.libraryPage.clearSearch")}
              title={t("page.libraryPage.clearSearch")}
              onClick={() => search.type("")}
            >
              ×
            </button>
          ) : null}
        </div>
        <button type="submit" className="book-search-submit" disabled={search.running || !search.query.trim()}>
          {t("component.addPublicationDialog.search")}
        </button>
      </form>
      {search.running ? (
        <p className="book-search-status" role="status">
          <span className="book-search-spinner" aria-hidden="true" />
          {t("page.ebookReaderPage.searchingTheWholeBook")}
        </p>
      ) : null}
      {search.error ? (
        <p className="book-search-error" role="alert">
          {`${t("page.ebookReaderPage.searchFailed")}：${search.error}`}
        </p>
      ) : null}
      {!search.running && !search.error && search.searched ? (
        search.results.length === 0 ? (
          <p className="book-search-empty">{t("page.ebookReaderPage.noMatches")}</p>
        ) : (
          <>
            <header className="book-search-heading">
              {/* A full batch is where the search stopped, not what the book holds. */}
              {search.hasMore
                ? t("page.ebookReaderPage.firstMatches", { count: search.results.length })
                : `${search.results.length} ${t("page.ebookReaderPage.matches")}`}
            </header>
            <ol className="book-search-results">
              {search.results.map((result) => (
                <li key={result.id}>
                  <button
                    type="button"
                    className="book-search-result"
                    data-result-id={result.id}
                    aria-current={shownId === result.id ? "true" : undefined}
                    onClick={() => onShow(result)}
                  >
                    <strong className="book-search-result-title" dir="auto">
                      {result.title}
                    </strong>
                    <span className="book-search-excerpt">
                      {markExcerpt(result.excerpt, search.searched, markAll).map((piece, index) =>
                        piece.marked ? <mark key={index}>{piece.text}</mark> : <span key={index}>{piece.text}</span>,
                      )}
                    </span>
                  </button>
                </li>
              ))}
            </ol>
            {more === "more" ? (
              <button type="button" className="book-search-more" onClick={search.more}>
                {t("upgrade.search.more")}
              </button>
            ) : more === "refine" ? (
              <p className="book-search-refine">{t("upgrade.search.refine")}</p>
            ) : null}
          </>
        )
      ) : null}
    </aside>
  );
}
