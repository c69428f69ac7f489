// Reading the spine summary of an EPUB's package document (see the header), with the bounds that keep the content
// answer small.
#include "formats/epub_spine_summary.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

#include "formats/epub_package.hpp"

namespace brelm {
namespace {

// Joins the spine's itemrefs with the manifest items they name, giving a list in reading order.
// The manifest is first indexed by id, then each itemref is looked up in that index. The index
// holds views and pointers into the parsed document, which must outlive it, while the returned
// items hold copies. Passing a bound drops the whole summary instead of shortening it, so a caller
// never gets a partial spine.
struct ManifestEntry {
  const std::string* href = nullptr;
  const std::string* media_type = nullptr;
};

// Every element below `root` (not itself) with this local name, in document order.
void collect_named(const XmlElement& root, std::string_view local, std::vector<const XmlElement*>& out) {
  std::vector<const XmlElement*> stack;
  const auto push_children = [&stack](const XmlElement& e) {
    const auto children = e.child_elements();
    stack.insert(stack.end(), children.rbegin(), children.rend());
  };
  // Starting from the children leaves `root` itself out of the matches.
  push_children(root);
  while (!stack.empty()) {
    const XmlElement* e = stack.back();
    stack.pop_back();
    if (e->local == local) out.push_back(e);
    push_children(*e);
  }
}

bool within_text_bound(const std::string* text) { return !text || text->size() <= EPUB_SUMMARY_MAX_TEXT_BYTES; }

const std::string EMPTY;

}  // namespace

std::optional<std::vector<EpubSpineItemDto>> epub_spine_items(const XmlElement& document) {
  const XmlElement* spine = find_first_element(document, "spine");
  if (!spine) return std::nullopt;
  std::vector<const XmlElement*> itemrefs;
  collect_named(*spine, "itemref", itemrefs);
  // Exactly 10,000 itemrefs still pass; one more gives no summary, before the manifest is indexed.
  if (itemrefs.size() > EPUB_SUMMARY_MAX_SPINE_ITEMS) return std::nullopt;

  std::unordered_map<std::string_view, ManifestEntry> manifest;
  if (const XmlElement* found = find_first_element(document, "manifest")) {
    std::vector<const XmlElement*> items;
    collect_named(*found, "item", items);
    for (const XmlElement* item : items) {
      const std::string* id = item->attribute("id");
      // The page's reader keeps the last item of an id.
      if (id) manifest[*id] = ManifestEntry{item->attribute("href"), item->attribute("media-type")};
    }
  }

  std::vector<EpubSpineItemDto> out;
  out.reserve(itemrefs.size());
  for (const XmlElement* itemref : itemrefs) {
    const std::string* idref = itemref->attribute("idref");
    const std::string* linear = itemref->attribute("linear");
    EpubSpineItemDto entry;
    entry.idref = idref ? *idref : EMPTY;
    // A missing or empty attribute counts as linear, as does exactly "yes"; other values, "YES"
    // included, do not.
    entry.linear = !linear || linear->empty() || *linear == "yes";
    // An itemref without a matching manifest item still gets its entry, with no href or media type
    // filled in, so positions keep matching the spine.
    if (const auto it = idref ? manifest.find(*idref) : manifest.end(); it != manifest.end()) {
      // Lengths are checked only for manifest items the spine refers to, so an overlong href
      // elsewhere does not cost the book its summary.
      if (!within_text_bound(it->second.href) || !within_text_bound(it->second.media_type)) return std::nullopt;
      entry.href = it->second.href ? *it->second.href : EMPTY;
      entry.media_type = it->second.media_type ? *it->second.media_type : EMPTY;
    }
    if (!within_text_bound(idref)) return std::nullopt;
    out.push_back(std::move(entry));
  }
  return out;
}

LibraryResult<std::optional<EpubPackageSummary>> read_epub_package_summary(const std::filesystem::path& epub) {
  using Summary = std::optional<EpubPackageSummary>;
  auto package = read_epub_package(epub);
  if (!package) return package.error();
  auto spine = epub_spine_items(package->document);
  if (!spine) return Summary();
  EpubPackageSummary summary;
  summary.package_path = std::move(package->path);
  summary.spine = std::move(*spine);
  return Summary(std::move(summary));
}

}  // namespace brelm
