#pragma once
// The manifest of an OpenDocument package (META-INF/manifest.xml): in a password-protected
// package it lies in the clear and says which parts are encrypted.
#include <string_view>

#include "files/formats/workbook/zip_archive.hpp"

namespace yolt {

// Whether the manifest says that `part` is encrypted. A package without a manifest, or whose
// manifest cannot be read, says nothing of the kind.
bool ods_part_encrypted(const ZipArchive& archive, std::string_view part);

}  // namespace yolt
