// The embedded spreadsheet host as an automation server.
//
// RegisterSpreadsheetHost makes the host creatable under "Excel.Application", as a
// program does once at start-up; every CreateOleObject then gives a new application
// object. Its object model is the part of a spreadsheet program's that Sheetcast uses:
//
//   Application   EnableEvents, Visible, Workbooks
//   Workbooks     Add(template path), Count, Item(index)
//   Workbook      Name, Sheets, Worksheets (its worksheets alone), SaveAs(path)
//   Sheets        Count, Item(index or name), also for Worksheets
//   Worksheet     Name, Activate, UsedRange, Cells(row, column) read and write, Columns(i),
//                 Rows(i), Range(cell, cell) or Range("B5:E7")
//   Range         Value (the default member) read and written, Row, Column, Rows, Columns,
//                 Count, Hidden, Insert, AutoFill(destination, type), WrapText,
//                 VerticalAlignment
//
// The first time an application becomes visible, every workbook it holds that was not
// shown yet is saved and handed to the user's spreadsheet program (sheet::save_for_viewing).
#pragma once

#include <string_view>

inline constexpr std::string_view SpreadsheetHostProgId = "Excel.Application";

void RegisterSpreadsheetHost();
void UnregisterSpreadsheetHost();
