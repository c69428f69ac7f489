// The library window's frame, empty until the library views are built into it; its header holds the import actions.
import { useI18n } from "../i18n/useI18n";
import { LibraryImport } from "../import/LibraryImport";

export function LibraryFrame() {
  const { t } = useI18n();
  const contentLabel = t("page.libraryPage.books");
  return (
    <div className="library-frame" data-testid="library-frame">
      <nav className="library-rail" aria-label="Brelm Reader">
        <div className="library-rail-brand">Brelm Reader</div>
      </nav>
      <main className="library-main">
        <header className="library-header">
          <h1>{t("page.libraryPage.library", { contentLabel })}</h1>
          <LibraryImport />
        </header>
        <section className="library-empty">
          <p>{t("page.libraryPage.noYet", { contentLabel })}</p>
        </section>
      </main>
    </div>
  );
}
