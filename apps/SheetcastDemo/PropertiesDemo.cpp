#include "PropertiesDemo.h"

#include "rtl/text.h"
#include "sheetcast/Sheetcast.h"
#include "ui/shellapi.h"

TForm1* Form1 = nullptr;

void TForm1::DeclareRtti(TClassBuilder<TForm1>& c)
{
    c.Public("Amount", &TForm1::fAmount, &TForm1::fAmount)
        .Method("btRunClick", &TForm1::btRunClick)
        .Method("btTemplateClick", &TForm1::btTemplateClick)
        .Method("FormCreate", &TForm1::FormCreate);
}

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner)
{
    BindComponent("pnContent", pnContent);
    BindComponent("pnBottom", pnBottom);
    BindComponent("btRun", btRun);
    BindComponent("Panel1", Panel1);
    BindComponent("Memo1", Memo1);
    BindComponent("btTemplate", btTemplate);
}

void TForm1::FormCreate(TObject* Sender)
{
    fTemplateName = path::ExtractFilePath(path::ProgramFileName()) + "templates/PropertiesDemo.xls";
    fAmount = 31.5;
}

void TForm1::btRunClick(TObject* Sender)
{
    RunSheetcast(this, fTemplateName);
}

void TForm1::btTemplateClick(TObject* Sender)
{
    ShellExecuteW(Application->Handle(), "open", fTemplateName.c_str(), nullptr,
                  path::ExtractFilePath(fTemplateName).c_str(), SW_SHOWNORMAL);
}
