// The data-set demo window: a grid of orders, whose template fills a marker row with the
// selected order and grows a starred one into a table of every order.
#pragma once

#include <string>

#include "db/DBClient.h"
#include "db/DataSource.h"
#include "ui/controls.h"
#include "ui/dbgrids.h"
#include "ui/forms.h"

class TForm2 : public TForm {
    RTTI_CLASS(TForm2, TForm)
public:
    explicit TForm2(TComponent* AOwner);

    TClientDataSet* tblOrders = nullptr;
    TDataSource* DataSource = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    TPanel* pnBottom = nullptr;
    TButton* btRun = nullptr;
    TButton* btTemplate = nullptr;
    void FormCreate(TObject* Sender);
    void btRunClick(TObject* Sender);
    void btTemplateClick(TObject* Sender);

private:
    std::string fTemplateName;
    std::string fDataFile;
};

extern TForm2* Form2;
