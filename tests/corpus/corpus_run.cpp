// Drives every workbook of a corpus through the spreadsheet host's object model, as the
// component does, and writes what came out for tests/corpus/check_corpus.py to judge:
//
//   untouched/<name>   Workbooks.Add(template), then SaveAs
//   inserted/<name>    Workbooks.Add(template), 3 rows inserted at row 2 of every
//                      worksheet (Range(Rows(2), Rows(4)).Insert), then SaveAs
//   xls/<name>.xlsx    a legacy .xls sample opened with Workbooks.Add and saved
//
// One line per file and step goes to <out>/results.tsv: the step, the file's name,
// "ok" or "error", the error's message, and the milliseconds the step took. A file the
// host refuses is an ordinary result here; only a crash or a hang is not.
//
// Usage: corpus_run <corpus folder> <output folder>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "rtl/exceptions.h"
#include "rtl/variant.h"
#include "spreadsheet/automation_host.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The message on one line, so that the results stay one line per step.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

class TCorpusRun {
public:
    explicit TCorpusRun(const fs::path& out) : FOut(out), FResults(out / "results.tsv")
    {
        FHost = CreateOleObject(SpreadsheetHostProgId);
    }

    // Runs `step` on one file and records how it ended.
    template <typename Step>
    void Record(const char* stepName, const fs::path& file, Step step)
    {
        const auto start = Clock::now();
        std::string status = "ok", message;
        try {
            step();
        } catch (const Exception& e) {
            status = "error";
            message = e.Message;
        } catch (const std::exception& e) {
            status = "error";
            message = std::string("unexpected ") + e.what();
        }
        // Workbooks stay with the application until it goes: a fresh one per file keeps
        // the run's memory flat.
        FHost = CreateOleObject(SpreadsheetHostProgId);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        FResults << stepName << '\t' << file.filename().string() << '\t' << status << '\t' << OneLine(message)
                 << '\t' << ms << '\n';
    }

    void Untouched(const fs::path& file)
    {
        Record("untouched", file, [&] {
            Variant book = FHost.Get("Workbooks").Call("Add", file.string());
            book.Call("SaveAs", (FOut / "untouched" / file.filename()).string());
        });
    }

    void Inserted(const fs::path& file)
    {
        Record("inserted", file, [&] {
            Variant book = FHost.Get("Workbooks").Call("Add", file.string());
            Variant sheets = book.Get("Worksheets");  // chart sheets have no rows
            const std::int32_t count = sheets.Get("Count").AsInteger();
            for (std::int32_t i = 1; i <= count; ++i) {
                Variant sheet = sheets.Get("Item", i);
                sheet.Get("Range", sheet.Get("Rows", 2), sheet.Get("Rows", 4)).Call("Insert");
            }
            book.Call("SaveAs", (FOut / "inserted" / file.filename()).string());
        });
    }

    void Legacy(const fs::path& file)
    {
        Record("xls", file, [&] {
            Variant book = FHost.Get("Workbooks").Call("Add", file.string());
            book.Call("SaveAs", (FOut / "xls" / file.filename()).string() + ".xlsx");
        });
    }

private:
    fs::path FOut;
    std::ofstream FResults;
    Variant FHost;
};

std::vector<fs::path> FilesIn(const fs::path& dir, std::initializer_list<const char*> extensions)
{
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            for (const char* ext : extensions)
                if (e.is_regular_file() && e.path().extension() == ext)
                    files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: corpus_run <corpus folder> <output folder>\n";
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path out = argv[2];
    for (const char* sub : {"untouched", "inserted", "xls"})
        fs::create_directories(out / sub);

    CoInitialize(nullptr);
    RegisterSpreadsheetHost();
    const auto start = Clock::now();
    std::size_t files = 0;
    {
        TCorpusRun run(out);
        for (const auto& f : FilesIn(corpus / "excel-made-xlsx", {".xlsx", ".xlsm"})) {
            run.Untouched(f);
            run.Inserted(f);
            ++files;
        }
        for (const auto& f : FilesIn(corpus / "xls-samples", {".xls"})) {
            run.Legacy(f);
            ++files;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%zu files in %.2f s\n", files, seconds);
    UnregisterSpreadsheetHost();
    CoUninitialize();
    return 0;
}
