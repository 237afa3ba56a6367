/*
 * Builds the fixed XML parts of a workbook package with a single sheet named Sheet1, as pairs of
 * part name and content. The parts refer to one another by name and by relationship id, so the
 * content types, the relationship lists and the workbook must be changed together. The time passed
 * in reaches only the core properties, so equal times give identical parts.
 */
#include "files/formats/xlsx/package_parts.hpp"

#include <fmt/format.h>

namespace yolt {
namespace {

// An XML declaration may only stand at the very start of a document, so each builder puts this
// first.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kPackageRelations = "http://schemas.openxmlformats.org/package/2006/relationships";
// Serves both as the namespace of r:id in the workbook and as the stem of the relationship types.
constexpr const char* kDocumentRelations = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A part gets its type from an Override with its exact name, else from the Default of its
// extension. The .rels parts rely on the Default; a new part of a special kind needs its own
// Override here, with a leading slash that the names in the package do not have.
std::string content_types() {
    const std::string office = "application/vnd.openxmlformats-officedocument.";
    return std::string(kDeclaration) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/docProps/app.xml\" ContentType=\"" + office + "extended-properties+xml\"/>"
           "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + office + "spreadsheetml.styles+xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + office + "spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + office + "spreadsheetml.worksheet+xml\"/>"
           "</Types>";
}

// Each pair is a relationship type and its target. Both go into attributes unescaped, so they must
// hold no quote, & or <.
std::string relations(const std::vector<std::pair<std::string, std::string>>& targets) {
    std::string out = std::string(kDeclaration) + "<Relationships xmlns=\"" + kPackageRelations + "\">";
    for (size_t at = 0; at < targets.size(); ++at) {
        // Ids follow the position in the list, from rId1. The workbook names its sheet by such an
        // id, so reordering a list can break a reference.
        out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}\" Target=\"{}\"/>", at + 1, targets[at].first, targets[at].second);
    }
    return out + "</Relationships>";
}

// The sheet's title and the count of 1 repeat what the workbook part says, and the vector sizes
// must match their entries: 2 for the label and its count, 1 for the title.
std::string app_properties() {
    return std::string(kDeclaration) +
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
           "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
           "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
           "<vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>"
           "<TitlesOfParts><vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>Sheet1</vt:lpstr></vt:vector></TitlesOfParts>"
           "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
           "<AppVersion>12.0000</AppVersion></Properties>";
}

std::string core_properties(std::time_t now) {
    // gmtime_r fills this local struct rather than a shared buffer, so calls on several threads do
    // not disturb each other.
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 has 124 and 2, written 2024-03-05.
    // The Z marks UTC, which is why the local time functions would be wrong here.
    const std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                                          utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(kDeclaration) +
           "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"
           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + stamp + "</dcterms:created>"
           "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + stamp + "</dcterms:modified></cp:coreProperties>";
}

// rId1 must be the worksheet's id in the workbook's own relationships. fullCalcOnLoad asks the
// program that opens the file to compute all formulas afresh, so stored results need not be
// current.
std::string workbook() {
    return std::string(kDeclaration) + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kDocumentRelations + "\">" +
           "<workbookPr/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
           "windowHeight=\"9660\"/></bookViews><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
           "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
}

}  // namespace

// The sheet and the styles are declared and related here but are not in the returned list: the
// package also needs xl/worksheets/sheet1.xml and xl/styles.xml, under exactly these names.
std::vector<std::pair<std::string, std::string>> package_parts(std::time_t now) {
    const std::string document = kDocumentRelations;
    // Targets are relative to the folder of the part they belong to: those in _rels/.rels start at
    // the package root, those of the workbook at xl/, so styles.xml there means xl/styles.xml. The
    // worksheet comes first in its list to receive rId1.
    return {
        {"[Content_Types].xml", content_types()},
        {"_rels/.rels", relations({{document + "/officeDocument", "xl/workbook.xml"},
                                   {std::string(kPackageRelations) + "/metadata/core-properties", "docProps/core.xml"},
                                   {document + "/extended-properties", "docProps/app.xml"}})},
        {"docProps/app.xml", app_properties()},
        {"docProps/core.xml", core_properties(now)},
        {"xl/workbook.xml", workbook()},
        {"xl/_rels/workbook.xml.rels", relations({{document + "/worksheet", "worksheets/sheet1.xml"},
                                                  {document + "/styles", "styles.xml"}})},
    };
}

}  // namespace yolt
