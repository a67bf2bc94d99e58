#include "DataSetDemo.h"

#include "rtl/text.h"
#include "sheetcast/Sheetcast.h"
#include "ui/shellapi.h"

TForm2* Form2 = nullptr;

void TForm2::DeclareRtti(TClassBuilder<TForm2>& c)
{
    c.Method("FormCreate", &TForm2::FormCreate)
        .Method("btRunClick", &TForm2::btRunClick)
        .Method("btTemplateClick", &TForm2::btTemplateClick);
}

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner)
{
    BindComponent("tblOrders", tblOrders);
    BindComponent("DataSource", DataSource);
    BindComponent("DBGrid1", DBGrid1);
    BindComponent("pnBottom", pnBottom);
    BindComponent("btRun", btRun);
    BindComponent("btTemplate", btTemplate);
}

void TForm2::FormCreate(TObject* Sender)
{
    fTemplateName = path::ExtractFilePath(path::ProgramFileName()) + "templates/DatasetDemo.xls";
    fDataFile = path::ExtractFilePath(path::ProgramFileName()) + "DatasetDemo.dat";
    tblOrders->LoadFromFile(fDataFile);
}

void TForm2::btRunClick(TObject* Sender)
{
    RunSheetcast(this, fTemplateName);
}

void TForm2::btTemplateClick(TObject* Sender)
{
    ShellExecuteW(Application->Handle(), "open", fTemplateName.c_str(), nullptr,
                  path::ExtractFilePath(fTemplateName).c_str(), SW_SHOWNORMAL);
}
