// The properties demo window: its template names properties of the window itself
// ([Amount], [Caption]) and of its components ([Memo1.Lines], [Panel1.Caption]).
#pragma once

#include <string>

#include "ui/controls.h"
#include "ui/forms.h"

class TForm1 : public TForm {
    RTTI_CLASS(TForm1, TForm)
public:
    explicit TForm1(TComponent* AOwner);

    TPanel* pnContent = nullptr;
    TPanel* pnBottom = nullptr;
    TButton* btRun = nullptr;
    TPanel* Panel1 = nullptr;
    TMemo* Memo1 = nullptr;
    TButton* btTemplate = nullptr;
    void btRunClick(TObject* Sender);
    void btTemplateClick(TObject* Sender);
    void FormCreate(TObject* Sender);

private:
    // Amount, a public property: templates find it by name, descriptions never set it.
    double fAmount = 0;
    std::string fTemplateName;
};

extern TForm1* Form1;
