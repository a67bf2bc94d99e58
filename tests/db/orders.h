// The orders table that the data-set tests share: id, product_name (20 characters),
// order_date and amount, owned by a window-like owner under the name tblOrders.
#pragma once

#include <string>

#include "db/DBClient.h"
#include "rtl/format.h"

namespace db_testing {

inline TClientDataSet* MakeOrders(TComponent& Owner, const std::string& Name = "tblOrders")
{
    auto* Orders = new TClientDataSet(&Owner);
    Orders->SetName(Name);
    Orders->FieldDefs().Add("id", ftInteger);
    Orders->FieldDefs().Add("product_name", ftString, 20);
    Orders->FieldDefs().Add("order_date", ftDate);
    Orders->FieldDefs().Add("amount", ftFloat);
    Orders->CreateDataSet();
    return Orders;
}

inline void AppendOrder(TDataSet& Orders, int Id, const std::string& Product, TDateTime Date, double Amount)
{
    Orders.Append();
    Orders.FieldByName("id").SetAsInteger(Id);
    Orders.FieldByName("product_name").SetAsString(Product);
    Orders.FieldByName("order_date").SetAsDateTime(Date);
    Orders.FieldByName("amount").SetAsFloat(Amount);
    Orders.Post();
}

// Three orders, the first one current.
inline TClientDataSet* MakeThreeOrders(TComponent& Owner)
{
    TClientDataSet* Orders = MakeOrders(Owner);
    AppendOrder(*Orders, 1, "Tea", EncodeDate(2024, 1, 15), 12.5);
    AppendOrder(*Orders, 2, "Coffee", EncodeDate(2024, 2, 29), 0.1);
    AppendOrder(*Orders, 3, "Cocoa", EncodeDate(1899, 12, 1), -7.25);
    Orders->First();
    return Orders;
}

}  // namespace db_testing
