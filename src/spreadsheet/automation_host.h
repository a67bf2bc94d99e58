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
//   Worksheet     Name, Activate, Visible, UsedRange, Cells(row, column) read and write, Columns(i),
//                 Rows(i), Range(cell, cell) or Range("B5:E7")
//   Range         Value (the default member) read and written, Row, Column, Rows, Columns,
//                 Count, Hidden, Insert, AutoFill(destination, type), WrapText,
//                 VerticalAlignment
//
// Also Workbook FullName, Path, Save (a new workbook: into the host's own show folder),
// SaveAs(folder or file); Range Formula, MergeCells, MergeArea.
//
// The first time an application becomes visible, every workbook it holds that was not
// shown yet is saved (unless it was saved already) and handed to the user's spreadsheet
// program. Failures to read, save or show a file carry the file's name and the reason,
// without a member's name; a programming error (an unknown member, a wrong argument)
// names the member.
#pragma once

#include <string_view>

inline constexpr std::string_view SpreadsheetHostProgId = "Excel.Application";

void RegisterSpreadsheetHost();
void UnregisterSpreadsheetHost();

// A spreadsheet program that fails within ten seconds of being started to show a
// workbook is reported late, so that a run never waits for it: a program with an event
// loop calls CheckShownWorkbooks from time to time while ShownWorkbooksWatched is true.
// It raises, with the saved file's path, for a program that has failed since the last
// call, and returns otherwise.
void CheckShownWorkbooks();
bool ShownWorkbooksWatched() noexcept;
