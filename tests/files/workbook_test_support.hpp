#pragma once
// Helpers of the workbook tests: zip packages built from named parts, the records of binary
// workbooks, parts read back from a saved workbook, and LibreOffice conversions.
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/workbook/xml_bytes.hpp"
#include "files/formats/workbook/zip_archive.hpp"

namespace yolt::testing {

// "" for a success, else the failure's message.
inline std::string failure_text(const Status& status) { return status.ok() ? std::string() : status.error().message; }
#define ASSERT_SAVED(status)                                              \
    do {                                                                  \
        const ::yolt::Status saved_status = (status);                     \
        ASSERT_TRUE(saved_status.ok()) << saved_status.error().message;   \
    } while (0)

using ZipParts = std::vector<std::pair<std::string, std::string>>;

// A package of the parts, deflated but for those named in `stored`.
inline void write_zip(const std::string& path, const ZipParts& parts, const std::vector<std::string>& stored = {}) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr) << "zip_open failed with " << code;
    for (const auto& [name, bytes] : parts) {
        // The buffer is copied so it need not outlive this call; libzip does
        // not take an empty buffer, so an empty part is given none.
        void* copy = nullptr;
        if (!bytes.empty()) {
            copy = std::malloc(bytes.size());
            std::memcpy(copy, bytes.data(), bytes.size());
        }
        zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), copy != nullptr);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        if (std::find(stored.begin(), stored.end(), name) != stored.end()) {
            ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A part of a saved package ("" when it is missing).
inline std::string zip_part(const std::string& path, const std::string& name) {
    Result<ZipArchive> archive = ZipArchive::open(path);
    if (!archive.ok()) return "";
    Result<std::optional<std::string>> bytes = archive->read(name);
    return bytes.ok() && *bytes ? **bytes : std::string();
}

// UTF-8 text in another encoding of XML parts, with a byte-order mark when `mark` (Latin-1 for
// characters below U+0100 only).
inline std::string xml_encoded(std::string_view text, XmlEncoding encoding, bool mark) {
    std::vector<char32_t> chars = collect_chars(text);
    if (mark) chars.insert(chars.begin(), 0xFEFF);
    std::string out;
    const auto put = [&](uint32_t unit, int width, bool little) {
        for (int k = 0; k < width; ++k) out += static_cast<char>((unit >> (8 * (little ? k : width - 1 - k))) & 0xFF);
    };
    for (const char32_t c : chars) {
        switch (encoding) {
            case XmlEncoding::Utf8: append_utf8(out, c); break;
            case XmlEncoding::Latin1: out += static_cast<char>(c); break;
            case XmlEncoding::Utf32Le:
            case XmlEncoding::Utf32Be: put(c, 4, encoding == XmlEncoding::Utf32Le); break;
            case XmlEncoding::Utf16Le:
            case XmlEncoding::Utf16Be: {
                const bool little = encoding == XmlEncoding::Utf16Le;
                if (c < 0x10000) {
                    put(c, 2, little);
                } else {
                    put(0xD800 + ((c - 0x10000) >> 10), 2, little);
                    put(0xDC00 + ((c - 0x10000) & 0x3FF), 2, little);
                }
                break;
            }
        }
    }
    return out;
}

inline std::string read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The records of a binary workbook part.
class RecordWriter {
public:
    RecordWriter& record(uint32_t type, const std::string& body = "") {
        put_number(type, 2);
        put_number(static_cast<uint32_t>(body.size()), 4);
        m_bytes += body;
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }

    static std::string u8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
    static std::string u16(uint16_t v) { return le(v, 2); }
    static std::string u32(uint32_t v) { return le(v, 4); }
    static std::string f64(double v) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return le(bits, 8);
    }
    // UTF-16 from ASCII or two-byte code points given as a u16 list.
    static std::string wide(const std::u16string& text) {
        std::string out = u32(static_cast<uint32_t>(text.size()));
        for (char16_t unit : text) out += u16(static_cast<uint16_t>(unit));
        return out;
    }
    // A cell's column and style.
    static std::string cell(uint32_t column, uint32_t style = 0) { return u32(column) + u32(style); }

private:
    static std::string le(uint64_t v, int count) {
        std::string out;
        for (int k = 0; k < count; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
        return out;
    }
    void put_number(uint32_t v, int) {
        do {
            uint8_t byte = v & 0x7F;
            v >>= 7;
            if (v) byte |= 0x80;
            m_bytes += static_cast<char>(byte);
        } while (v);
    }
    std::string m_bytes;
};

inline std::string package_rels(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
    std::string out = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& [id, type, target] : entries) {
        out += "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
               type + "\" Target=\"" + target + "\"/>";
    }
    return out + "</Relationships>";
}

// The styles part of a binary workbook: number formats by id, then the cell formats' format ids.
inline std::string xlsb_styles(const std::vector<std::pair<uint16_t, std::u16string>>& formats,
                               const std::vector<uint16_t>& cell_formats) {
    RecordWriter styles;
    styles.record(278).record(615, RecordWriter::u32(static_cast<uint32_t>(formats.size())));
    for (const auto& [id, code] : formats) styles.record(44, RecordWriter::u16(id) + RecordWriter::wide(code));
    styles.record(616).record(617, RecordWriter::u32(static_cast<uint32_t>(cell_formats.size())));
    for (uint16_t id : cell_formats) styles.record(47, RecordWriter::u16(0xFFFF) + RecordWriter::u16(id) + std::string(12, '\0'));
    styles.record(618).record(279);
    return styles.bytes();
}

// A binary workbook of the named sheets' record bytes, shared strings and styles, its parts in
// `folder`; `member_name` (when given) names the package's members as another program might.
inline void write_xlsb(const std::string& path, const std::vector<std::pair<std::u16string, std::string>>& sheets,
                       const std::string& strings, const std::string& styles, const std::string& folder = "xl/",
                       std::string (*member_name)(const std::string&) = nullptr) {
    RecordWriter book;
    book.record(131).record(153, RecordWriter::u32(0) + RecordWriter::u32(0) + RecordWriter::wide(u"")).record(143);
    std::vector<std::tuple<std::string, std::string, std::string>> relations;
    ZipParts parts;
    for (size_t index = 0; index < sheets.size(); ++index) {
        const std::string id = "rId" + std::to_string(index + 1);
        const std::u16string wide_id(id.begin(), id.end());
        book.record(156, RecordWriter::u32(0) + RecordWriter::u32(static_cast<uint32_t>(index + 1)) + RecordWriter::wide(wide_id) +
                             RecordWriter::wide(sheets[index].first));
        const std::string part = "worksheets/sheet" + std::to_string(index + 1) + ".bin";
        relations.emplace_back(id, "worksheet", part);
        parts.emplace_back(folder + part, sheets[index].second);
    }
    book.record(144).record(132);
    relations.emplace_back("rIdS", "sharedStrings", "sharedStrings.bin");
    relations.emplace_back("rIdT", "styles", "styles.bin");
    parts.emplace_back("[Content_Types].xml",
                       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                       "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
                       "<Override PartName=\"/xl/sharedStrings.bin\" ContentType=\"application/vnd.ms-excel.sharedStrings\"/>"
                       "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/></Types>");
    parts.emplace_back("_rels/.rels", package_rels({{"rId1", "officeDocument", folder + "workbook.bin"}}));
    parts.emplace_back(folder + "workbook.bin", book.bytes());
    parts.emplace_back(folder + "_rels/workbook.bin.rels", package_rels(relations));
    parts.emplace_back(folder + "sharedStrings.bin", strings);
    parts.emplace_back(folder + "styles.bin", styles);
    if (member_name) {
        for (auto& part : parts) part.first = member_name(part.first);
    }
    write_zip(path, parts);
}

// Converts `input` with LibreOffice into `outdir` (FORMAT as for --convert-to). Answers the
// script's exit status: 0 done, 77 LibreOffice missing.
inline int soffice_convert(const std::string& format, const std::string& outdir, const std::string& input,
                           const std::string& extra = "") {
    const std::string script = std::string(YOLT_TEST_DIR) + "/../support/soffice_convert.sh";
    std::string command = "bash '" + script + "' '" + format + "' '" + outdir + "' '" + input + "'";
    if (!extra.empty()) command += " -- " + extra;
    command += " >&2";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace yolt::testing
