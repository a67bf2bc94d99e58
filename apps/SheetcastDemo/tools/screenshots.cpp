// Starts the demo's windows as the program does, shows all three and saves a picture of
// each into the folder given as the argument (MainForm.png, Form1.png, Form2.png); then
// presses "Run Sheetcast" in both demo windows, so that the embedded host saves the two
// filled workbooks where SHEETCAST_SHOW_DIR says (with SHEETCAST_VIEWER=none). Run it
// under a display server (xvfb-run) to get the desktop's own fonts; it is not installed.
#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <clocale>
#include <cstdio>
#include <string>

#include "DataSetDemo.h"
#include "PropertiesDemo.h"
#include "main.h"
#include "rtl/format.h"
#include "spreadsheet/automation_host.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::setlocale(LC_ALL, "");
    LoadFormatSettings();
    RegisterSpreadsheetHost();
    TApplication Program;
    Application->Initialize();
    Application->SetMainFormOnTaskBar(true);
    Application->SetTitle("Quendo Sheetcast Demo");
    Application->CreateForm(MainForm);
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    int failures = 0;
    for (TForm* form : {static_cast<TForm*>(MainForm), static_cast<TForm*>(Form1), static_cast<TForm*>(Form2)}) {
        form->Show();
        Application->ProcessMessages();
        const std::string file = folder + "/" + form->Name() + ".png";
        if (!form->Widget()->grab().save(QString::fromStdString(file))) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            ++failures;
        }
    }
    Form1->btRun->Click();
    Form2->btRun->Click();
    return failures == 0 ? 0 : 1;
}
