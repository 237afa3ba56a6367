/*
 * Searches the package manifest for the entry of one part and reports whether it carries
 * encryption data. Element and attribute names are compared without their prefixes, so the prefix
 * a package chooses doesn't matter. A missing or unparsable manifest gives false, which leaves the
 * caller with its own failure to report.
 */
#include "files/formats/ods/manifest.hpp"

#include <pugixml.hpp>

#include <optional>
#include <string>

namespace yolt {
namespace {

// An element's or attribute's name without its prefix.
std::string_view manifest_local_name(std::string_view name) {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

bool ods_part_encrypted(const ZipArchive& archive, std::string_view part) {
    const Result<std::optional<std::string>> bytes = archive.read("META-INF/manifest.xml");
    if (!bytes.ok() || !*bytes) return false;
    pugi::xml_document manifest;
    if (!manifest.load_buffer((*bytes)->data(), (*bytes)->size())) return false;
    for (pugi::xml_node entry : manifest.document_element().children()) {
        if (manifest_local_name(entry.name()) != "file-entry") continue;
        bool named = false;
        for (pugi::xml_attribute attribute : entry.attributes()) {
            // The path must match `part` exactly, case included.
            named = named || (manifest_local_name(attribute.name()) == "full-path" && std::string_view(attribute.value()) == part);
        }
        // An entry for the part without encryption data doesn't end the search; later entries are
        // still examined.
        if (!named) continue;
        for (pugi::xml_node child : entry.children()) {
            if (manifest_local_name(child.name()) == "encryption-data") return true;
        }
    }
    return false;
}

}  // namespace yolt
