// The data set's cursor, states, editing, field lookup and notifications to linked controls.
#include <gtest/gtest.h>

#include <functional>

#include "db/DataSource.h"
#include "db/orders.h"
#include "support/messages.h"

using db_testing::AppendOrder;
using db_testing::MakeOrders;
using db_testing::MakeThreeOrders;

using testing_support::MessageOf;

namespace {

// Moves the real cursor, so afterwards the data set stands on its last record with Eof set. First
// also posts a changed record or drops an untouched insert, so calling this during an edit ends
// that edit. On an empty data set Eof is true at once and the result is empty.
std::vector<int> IdsFromFirstToEof(TDataSet& DataSet)
{
    std::vector<int> Ids;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
        Ids.push_back(DataSet.FieldByName("id").AsInteger());
    return Ids;
}

// FOrders is built from FOwner, and members are initialised in declaration order, so FOwner has to
// stay first. GoogleTest makes a new fixture for each test, so edits in one test never reach
// another.
class DataSetTest : public ::testing::Test {
protected:
    TComponent FOwner{nullptr};
    TClientDataSet* FOrders = MakeThreeOrders(FOwner);
};

}  // namespace

TEST_F(DataSetTest, CursorMovesAndFlagsItsEnds)
{
    EXPECT_EQ(FOrders->RecordCount(), 3);
    EXPECT_EQ(IdsFromFirstToEof(*FOrders), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(FOrders->RecNo(), 3) << "Next on the last record sets Eof without moving";

    FOrders->First();
    EXPECT_TRUE(FOrders->Bof());
    EXPECT_FALSE(FOrders->Eof());
    FOrders->Next();
    EXPECT_FALSE(FOrders->Bof());
    // The first Prior goes from record 2 back to 1. The second has nowhere to go, which is what
    // sets Bof while RecNo stays 1.
    FOrders->Prior();
    FOrders->Prior();
    EXPECT_TRUE(FOrders->Bof());
    EXPECT_EQ(FOrders->RecNo(), 1);

    // Last sets Eof on arrival, whereas a walk with Next reaches record 3 with Eof still false and
    // needs one more call. Without that difference the loop in IdsFromFirstToEof would miss the
    // last record.
    FOrders->Last();
    EXPECT_TRUE(FOrders->Eof()) << "Last sets Eof";
    EXPECT_EQ(FOrders->FieldByName("id").AsInteger(), 3);

    FOrders->First();
    // MoveBy returns the distance really covered, with its sign. From record 1 a request for 5
    // covers 2 and sets Eof; -1 then leads to record 2 and clears Eof; -9 from there covers -1 and
    // sets Bof.
    EXPECT_EQ(FOrders->MoveBy(5), 2);
    EXPECT_TRUE(FOrders->Eof());
    EXPECT_EQ(FOrders->MoveBy(-1), -1);
    EXPECT_FALSE(FOrders->Eof());
    EXPECT_EQ(FOrders->MoveBy(-9), -1);
    EXPECT_TRUE(FOrders->Bof());

    FOrders->SetRecNo(2);
    EXPECT_EQ(FOrders->FieldByName("product_name").AsString(), "Coffee");
    // Record numbers start at 1, so 3 is the highest valid one here, and a number beyond it raises
    // an error instead of being clamped as MoveBy does.
    EXPECT_EQ(MessageOf([&] { FOrders->SetRecNo(4); }), "tblOrders: Record 4 not found: the dataset holds 3 records");
}

TEST_F(DataSetTest, EmptyAndClosedDataSets)
{
    TClientDataSet* Empty = MakeOrders(FOwner, "tblEmpty");
    // With no records both end flags hold together and RecNo is 0, a number no real record has.
    // Fields can still be read: they are null and convert to zero.
    EXPECT_TRUE(Empty->Bof());
    EXPECT_TRUE(Empty->Eof());
    EXPECT_EQ(Empty->RecNo(), 0);
    EXPECT_TRUE(Empty->FieldByName("amount").IsNull());
    EXPECT_EQ(Empty->FieldByName("amount").AsFloat(), 0.0);
    EXPECT_EQ(IdsFromFirstToEof(*Empty), std::vector<int>{});
    EXPECT_EQ(MessageOf([&] { Empty->Delete(); }), "tblEmpty: Cannot perform this operation on an empty dataset");

    FOrders->Close();
    EXPECT_FALSE(FOrders->Active());
    EXPECT_EQ(FOrders->State(), dsInactive);
    EXPECT_EQ(FOrders->FieldCount(), 0) << "a closed data set has no field objects";
    EXPECT_EQ(FOrders->FindField("id"), nullptr);
    // Eof can be asked of a closed data set and answers true, while counting, moving and editing
    // raise an error.
    EXPECT_TRUE(FOrders->Eof());
    const std::string Closed = "tblOrders: Cannot perform this operation on a closed dataset";
    EXPECT_EQ(MessageOf([&] { FOrders->RecordCount(); }), Closed);
    EXPECT_EQ(MessageOf([&] { FOrders->First(); }), Closed);
    EXPECT_EQ(MessageOf([&] { FOrders->Next(); }), Closed);
    EXPECT_EQ(MessageOf([&] { FOrders->Edit(); }), Closed);

    // Close keeps the records; Open shows them again.
    FOrders->Open();
    EXPECT_EQ(IdsFromFirstToEof(*FOrders), (std::vector<int>{1, 2, 3}));

    // Without a name the message stands alone.
    TClientDataSet Unnamed(nullptr);
    EXPECT_EQ(MessageOf([&] { Unnamed.RecordCount(); }), "Cannot perform this operation on a closed dataset");
    // Closing and reopening works for FOrders because its records exist; this data set never had
    // any created or loaded, so Open has nothing to show.
    EXPECT_EQ(MessageOf([&] { Unnamed.Open(); }),
              "The dataset has no data: call CreateDataSet or load a file before opening it");
}

TEST_F(DataSetTest, FieldLookupIgnoresAsciiCaseOnly)
{
    // Comparing pointers shows that lookup by name and by index give the same field object, not a
    // copy.
    EXPECT_EQ(FOrders->FindField("PRODUCT_NAME"), FOrders->Fields(1));
    EXPECT_EQ(FOrders->FindField("Amount")->DataType(), ftFloat);
    EXPECT_EQ(FOrders->FindField(""), nullptr);
    EXPECT_EQ(FOrders->FindField(" id"), nullptr) << "names are not trimmed";
    EXPECT_EQ(MessageOf([&] { FOrders->FieldByName("price"); }), "tblOrders: Field 'price' not found");
    EXPECT_EQ(FOrders->FieldCount(), 4);
    // Field indexes start at 0, unlike record numbers, so with four fields the last valid index is
    // 3.
    EXPECT_THROW(FOrders->Fields(4), EListError);
}

TEST_F(DataSetTest, EditInsertAppendPostCancelDelete)
{
    // A field object reads and writes whichever record is current. This one reference therefore
    // serves for record 2, for the inserted record and after each Post, without a new lookup.
    TField& Product = FOrders->FieldByName("product_name");
    EXPECT_EQ(MessageOf([&] { Product.SetAsString("Milk"); }), "tblOrders: Dataset not in edit or insert mode");

    FOrders->SetRecNo(2);
    FOrders->Edit();
    EXPECT_EQ(FOrders->State(), dsEdit);
    Product.SetAsString("Mocha");
    FOrders->Cancel();
    EXPECT_EQ(Product.AsString(), "Coffee");
    FOrders->Edit();
    Product.SetAsString("Mocha");
    FOrders->Post();
    EXPECT_EQ(FOrders->State(), dsBrowse);
    EXPECT_EQ(Product.AsString(), "Mocha");

    // Insert goes before the current record, Append after the last.
    FOrders->Insert();
    // The new record takes position 2 and pushes Coffee to 3. RecNo already reports that place
    // before the record is posted.
    EXPECT_EQ(FOrders->RecNo(), 2);
    EXPECT_TRUE(Product.IsNull());
    FOrders->FieldByName("id").SetAsInteger(10);
    FOrders->Post();
    FOrders->Append();
    FOrders->FieldByName("id").SetAsInteger(20);
    FOrders->Post();
    EXPECT_EQ(FOrders->RecNo(), 5);
    EXPECT_EQ(IdsFromFirstToEof(*FOrders), (std::vector<int>{1, 10, 2, 3, 20}));

    // Delete leaves the next record current, or the new last one.
    FOrders->SetRecNo(2);
    // Position 2 holds id 10, so deleting it brings id 2 into that place. After Last the current
    // record is id 20, which has no successor, so the cursor falls back to id 3.
    FOrders->Delete();
    EXPECT_EQ(FOrders->FieldByName("id").AsInteger(), 2);
    FOrders->Last();
    FOrders->Delete();
    EXPECT_EQ(FOrders->FieldByName("id").AsInteger(), 3);
    EXPECT_EQ(IdsFromFirstToEof(*FOrders), (std::vector<int>{1, 2, 3}));

    // Edit of an empty data set inserts.
    TClientDataSet* Empty = MakeOrders(FOwner, "tblEmpty");
    Empty->Edit();
    EXPECT_EQ(Empty->State(), dsInsert);
}

TEST_F(DataSetTest, MovingPostsAChangedRecordAndDropsAnUntouchedInsert)
{
    // An untouched inserted record never reaches the table.
    FOrders->Append();
    FOrders->First();
    EXPECT_EQ(FOrders->RecordCount(), 3);
    FOrders->Insert();
    FOrders->Last();
    EXPECT_EQ(FOrders->RecordCount(), 3);

    // A changed one is posted by any move, so a walk sees it and counts it.
    FOrders->Append();
    // Setting a single field is enough to count as a change, so the next move posts this record
    // instead of dropping it.
    FOrders->FieldByName("id").SetAsInteger(4);
    EXPECT_EQ(FOrders->RecordCount(), 3) << "not counted before it is posted";
    // The First call inside the helper does the posting, before the walk starts, so id 4 is
    // already in the table when the loop gets there.
    EXPECT_EQ(IdsFromFirstToEof(*FOrders), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(FOrders->RecordCount(), 4);

    FOrders->First();
    FOrders->Edit();
    FOrders->FieldByName("amount").SetAsFloat(99);
    // Next posts the edit of record 1 before leaving it; coming back with First reads the stored
    // value, not the edit buffer.
    FOrders->Next();
    FOrders->First();
    EXPECT_EQ(FOrders->FieldByName("amount").AsFloat(), 99.0);

    // Close drops an unposted edit.
    FOrders->Edit();
    FOrders->FieldByName("amount").SetAsFloat(1);
    FOrders->Close();
    FOrders->Open();
    EXPECT_EQ(FOrders->FieldByName("amount").AsFloat(), 99.0);
}

TEST_F(DataSetTest, FieldDefinitionsAreCheckedAndBelongToTheRecords)
{
    TFieldDefs& Defs = FOrders->FieldDefs();
    EXPECT_EQ(MessageOf([&] { Defs.Add("note", ftMemo); }),
              "tblOrders: Cannot change the field definitions of an open dataset");
    FOrders->Close();
    // The duplicate check ignores case just as field lookup does, so ID clashes with the existing
    // id.
    EXPECT_EQ(MessageOf([&] { Defs.Add("ID", ftInteger); }), "tblOrders: Duplicate field name 'ID'");
    EXPECT_EQ(MessageOf([&] { Defs.Add("", ftInteger); }), "tblOrders: A field definition needs a name");
    EXPECT_EQ(MessageOf([&] { Defs.Add("code", ftString); }),
              "tblOrders: Field 'code' needs a size from 1 to 65535 characters, not 0");
    EXPECT_EQ(MessageOf([&] { Defs.Add("x", ftUnknown); }), "tblOrders: Field 'x' has no known type");
    // The rejected Add calls left the four definitions as they were. The records therefore still
    // match them, and the Open below succeeds.
    EXPECT_EQ(FOrders->FieldDefs().Count(), 4);
    EXPECT_EQ(MessageOf([&] { FOrders->Open(); }), "(no error)");

    // Other definitions make the records void: they were kept for the old ones.
    FOrders->Close();
    Defs.Add("note", ftMemo);
    EXPECT_THROW(FOrders->Open(), EDatabaseError);
    // CreateDataSet starts an empty table for the new definitions and leaves it open, so the count
    // and the fields can be read without calling Open.
    FOrders->CreateDataSet();
    EXPECT_EQ(FOrders->RecordCount(), 0);
    EXPECT_EQ(FOrders->FieldCount(), 5);
    EXPECT_EQ(FOrders->Fields(4)->ClassName(), "TMemoField");
}

// ---------------------------------------------------------------------------
// Notifications.

namespace {

// Writes each notification as text into one list, so a test can compare both the kind of events
// and their order.
class TRecordingLink : public TDataLink {
public:
    std::vector<std::string> Events;

protected:
    void DataSetChanged() override { Events.push_back("changed"); }
    void RecordChanged(TField* Field) override { Events.push_back("record " + Field->FieldName()); }
    void DataSetScrolled() override { Events.push_back("scrolled " + std::to_string(DataSet()->RecNo())); }
    // The state is logged as its enum number, so the expected texts depend on the order of the
    // enum values. A source without a data set also sends this event, hence the null check and the
    // -1.
    void StateChanged() override { Events.push_back("state " + std::to_string(DataSet() ? DataSet()->State() : -1)); }
};

}  // namespace

TEST_F(DataSetTest, LinkedControlsHearOfEveryChange)
{
    auto* Source = new TDataSource(&FOwner);
    TRecordingLink Link;
    Link.SetDataSource(Source);
    // Attaching to a source notifies the link immediately, even though no data set is connected
    // yet.
    EXPECT_EQ(Link.Events, (std::vector<std::string>{"changed", "state -1"}));
    EXPECT_FALSE(Link.Active());
    Source->SetDataSet(FOrders);
    EXPECT_TRUE(Link.Active());
    // Drops what connecting the data set produced, so that the list checked below starts with the
    // first Next.
    Link.Events.clear();

    FOrders->Next();
    FOrders->Next();
    FOrders->Next();  // at the end: no move, no event
    Source->Edit();
    FOrders->FieldByName("amount").SetAsFloat(3);
    FOrders->Post();
    FOrders->Close();
    FOrders->Open();
    // Two moves give the two scrolls. Edit gives state 2 and the field write names its field;
    // Post, Close and Open each report the new state first and then the changed data.
    EXPECT_EQ(Link.Events, (std::vector<std::string>{"scrolled 2", "scrolled 3", "state 2", "record amount",
                                                     "state 1", "changed", "state 0", "changed", "state 1",
                                                     "changed"}));

    // A disabled data source relays nothing; AutoEdit off keeps Edit from editing.
    Source->SetEnabled(false);
    Link.Events.clear();
    FOrders->First();
    EXPECT_TRUE(Link.Events.empty());
    // While disabled, the source reports itself inactive although the data set behind it is still
    // open.
    EXPECT_EQ(Source->State(), dsInactive);
    Source->SetEnabled(true);
    Source->SetAutoEdit(false);
    Source->Edit();
    EXPECT_EQ(FOrders->State(), dsBrowse);

    // Whichever goes first, nothing is left pointing at it.
    delete FOrders;
    // The link reaches the data set through its source, so clearing the source's pointer clears
    // the link's view too. FOrders itself dangles from here on and must not be used again.
    EXPECT_EQ(Source->DataSet(), nullptr);
    EXPECT_EQ(Link.DataSet(), nullptr);
    delete Source;
    EXPECT_EQ(Link.DataSource(), nullptr);
}

TEST(DbClassesTest, PublishedPropertiesAndRegisteredClasses)
{
    // Registration has to come first, because FindClass looks classes up by name among the
    // registered ones.
    RegisterDbClasses();
    const TRttiInstanceType* Client = FindClass("TClientDataSet");
    ASSERT_NE(Client, nullptr);
    TComponent Owner(nullptr);
    TComponent* Created = Client->Creator()(&Owner);
    ASSERT_NE(dynamic_cast<TClientDataSet*>(Created), nullptr);
    ASSERT_NE(FindClass("TDataSource"), nullptr);

    const TRttiInstanceType* Source = TDataSource::StaticClass().AsInstance();
    for (const char* Name : {"DataSet", "Enabled", "AutoEdit"}) {
        ASSERT_NE(Source->GetProperty(Name), nullptr) << Name;
        EXPECT_EQ(Source->GetProperty(Name)->Visibility(), TMemberVisibility::mvPublished) << Name;
    }
    EXPECT_EQ(Source->GetProperty("DataSet")->PropertyType()->TypeKind(), tkClass);

    // Active written through run-time type information opens the data set.
    auto* DataSet = static_cast<TClientDataSet*>(Created);
    DataSet->FieldDefs().Add("id", ftInteger);
    DataSet->CreateDataSet();
    // CreateDataSet has left the data set open, so it must be closed for the write to Active to
    // prove anything.
    DataSet->Close();
    const TRttiProperty* Active = Client->GetProperty("Active");
    ASSERT_NE(Active, nullptr);
    EXPECT_EQ(Active->PropertyType()->Name(), "Boolean");
    Active->SetValue(*DataSet, TValue::From(true));
    EXPECT_TRUE(DataSet->Active());

    TDataSource DataSource(nullptr);
    // TValue::From takes its type from the argument, so the cast makes the value carry the base
    // class pointer instead of a TClientDataSet pointer.
    Source->GetProperty("DataSet")->SetValue(DataSource, TValue::From(static_cast<TDataSet*>(DataSet)));
    EXPECT_EQ(DataSource.DataSet(), DataSet);
}
