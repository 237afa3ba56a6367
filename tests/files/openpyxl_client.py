"""A workbook yolt saved, as openpyxl reads it: the sheet, the frozen bold header, typed cells with
their number formats, widths, the conditional formats and the fixed fills of the rules without one.

Usage: openpyxl_client.py YOLT_BINARY. Exits 77 (a skip for ctest) when openpyxl is missing;
scripts/setup installs Debian's python3-openpyxl.
"""
import datetime
import os
import subprocess
import sys
import tempfile
import warnings

try:
    import openpyxl
except ImportError:
    print("skipped: openpyxl is not installed; scripts/setup installs python3-openpyxl")
    sys.exit(77)

SOURCE = """import "color" as c;
let t = table(column("name", "ab", "b\\"c", "x"), column("n", 1, 20, 3), column("tons", 50t, 150t, 2.5t),
  column("day", 2024-03-01, blank(), 2023-12-31), column("amount", 1.5 EUR, 2 JPY, 3 KWD),
  column("at", 2024-03-01 12:00:00, 2024-03-01 00:00:00, 2024-03-01 06:30:00), column("ok", true, false, true),
  column("price", 0.1, 2.5, 1234567.125));
let t1 = c::highlight(t, "name", [name] == "ab", c::rgb(255, 255, 0));
let t2 = c::scale_column(t1, "n", array(c::rgb(0, 0, 0), c::rgb(255, 255, 255)));
let t3 = c::bars(t2, "tons", c::rgb(0, 128, 255));
let t4 = c::highlight_row(t3, [n] % 2 == 0, c::rgb(0, 0, 255));
save(t4, PATH)"""

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def main():
    yolt = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "saved.xlsx")
        source = SOURCE.replace("PATH", '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"')
        run = subprocess.run([yolt, "--no-prelude", source], capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        with warnings.catch_warnings():
            # openpyxl drops the data bar's extension (its solid fill and border) with a warning.
            warnings.simplefilter("ignore")
            book = openpyxl.load_workbook(path)
    sheet = book.active
    check("sheets", book.sheetnames, ["Sheet1"])
    check("frozen", sheet.freeze_panes, "A2")
    check("header", [cell.value for cell in sheet[1]], ["name", "n", "tons", "day", "amount", "at", "ok", "price"])
    check("bold header", [cell.font.b for cell in sheet[1]], [True] * 8)
    check("plain cells", sheet["A2"].font.b, False)
    rows = [[cell.value for cell in row] for row in sheet.iter_rows(min_row=2)]
    check("row 2", rows[0], ["ab", 1, 50, datetime.datetime(2024, 3, 1), 1.5, datetime.datetime(2024, 3, 1, 12), True, 0.1])
    check("row 3", rows[1], ['b"c', 20, 150, None, 2, datetime.datetime(2024, 3, 1), False, 2.5])
    check("row 4", rows[2], ["x", 3, 2.5, datetime.datetime(2023, 12, 31), 3, datetime.datetime(2024, 3, 1, 6, 30), True,
                             1234567.125])
    check("formats", [sheet.cell(row=2, column=k).number_format for k in range(1, 9)],
          ["General", "General", '#,##0.000 "t"', "yyyy-mm-dd", '"EUR "#,##0.00', "yyyy-mm-dd hh:mm:ss", "General",
           "General"])
    check("money formats", [sheet["E3"].number_format, sheet["E4"].number_format], ['"JPY "#,##0', '"KWD "#,##0.000'])
    check("blank date", (sheet["D3"].value, sheet["D3"].number_format), (None, "yyyy-mm-dd"))
    check("widths", [sheet.column_dimensions[letter].width for letter in "ABCDEFGH"],
          [6.7109375, 4.7109375, 11.7109375, 12.7109375, 11.7109375, 21.7109375, 7.7109375, 15.7109375])
    formats = sorted((rule.priority, str(cells.sqref), rule.type, rule.formula, rule.dxfId)
                     for cells, rules in sheet.conditional_formatting._cf_rules.items() for rule in rules)
    check("conditional formats", formats, [(1, "C2:C4", "dataBar", [], None), (2, "B2:B4", "colorScale", [], None),
                                           (3, "A2:A4", "expression", ['EXACT($A2,"ab")'], 0)])
    rule = [rule for rules in sheet.conditional_formatting._cf_rules.values() for rule in rules if rule.dxf][0]
    check("highlight look", (rule.dxf.fill.bgColor.rgb, rule.dxf.font.color.rgb), ("FFFFFF00", "FF000000"))
    # The even row's fixed blue, with white text on it; the others have no fill.
    check("fills", [sheet.cell(row=3, column=k).fill.fgColor.rgb for k in range(1, 9)], ["FF0000FF"] * 8)
    check("fill text", sheet["A3"].font.color.rgb, "FFFFFFFF")
    check("no fill", sheet["A2"].fill.fill_type, None)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
