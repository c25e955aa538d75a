"""openpyxl doing what vantorell-batch does in the workbook workloads of bench/compare:

  workbook_peer.py read BOOK.xlsx OUT.csv      the first sheet, header below its title, to CSV
  workbook_peer.py write LEDGER.csv OUT.xlsx   the ledger as the sheet Ledger, typed
"""

import csv
import datetime
import sys

import openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font

AMOUNTS = "[>=9999999.995]##\\,##\\,##\\,##0.00;[>=99999.995]##\\,##\\,##0.00;##,##0.00"


def text(value):
    if value is None:
        return ""
    if isinstance(value, datetime.datetime):
        return value.date().isoformat() if value.time() == datetime.time() else value.isoformat(" ")
    if isinstance(value, float):
        return repr(value)
    return str(value)


def read(book_path, out_path):
    book = openpyxl.load_workbook(book_path, read_only=True)
    sheet = book.worksheets[0]
    header_seen = False
    with open(out_path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\r\n")
        for row in sheet.iter_rows(values_only=True):
            cells = [text(v) for v in row]
            if not header_seen:
                if sum(1 for c in cells if c) < 2:
                    continue  # the title above the header
                header_seen = True
                reference = cells.index("Reference")
            del cells[reference]
            writer.writerow(cells)


def write(ledger_path, out_path):
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Ledger")
    bold = Font(bold=True)
    with open(ledger_path, newline="", encoding="utf-8") as f:
        rows = csv.reader(f)
        header = next(rows)
        cells = []
        for name in header:
            cell = WriteOnlyCell(sheet, value=name)
            cell.font = bold
            cells.append(cell)
        sheet.append(cells)
        for row in rows:
            out = []
            for k, value in enumerate(row):
                if value == "":
                    out.append(None)
                elif k == 0:
                    cell = WriteOnlyCell(sheet, value=datetime.date.fromisoformat(value))
                    cell.number_format = "dd-mmm-yyyy"
                    out.append(cell)
                elif k in (3, 4, 5):
                    cell = WriteOnlyCell(sheet, value=float(value))
                    cell.number_format = AMOUNTS
                    out.append(cell)
                else:
                    out.append(value)
            sheet.append(out)
    book.save(out_path)


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2], sys.argv[3])
