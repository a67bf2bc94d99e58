#include <gtest/gtest.h>

#include <thread>

#include "automation/automation.h"
#include "automation/dispatch.h"
#include "support/messages.h"

using testing_support::MessageOf;

namespace {

class TCounter : public TAutoObject<TCounter> {
public:
    static const char* AutomationClassName() { return "Counter"; }
    static void DeclareMembers(TDispatchTable<TCounter>& t)
    {
        t.Property(
             "Value", [](TCounter& c, TArgs) -> Variant { return c.FValue; },
             [](TCounter& c, TArgs, const Variant& v) { c.FValue = v.AsInteger(); })
            .Property("Name", [](TCounter&, TArgs) -> Variant { return "counter"; })
            .IndexedProperty("Twice", 1, 1, [](TCounter&, TArgs a) -> Variant { return a[0].AsInteger() * 2; })
            .Method("Add", 1, 2, [](TCounter& c, TArgs a) -> Variant {
                c.FValue += a[0].AsInteger() + (a.size() > 1 ? a[1].AsInteger() : 0);
                return c.FValue;
            });
    }

private:
    std::int32_t FValue = 0;
};

class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        RegisterClassFactory("Test.Counter", [] { return std::make_shared<TCounter>(); });
    }
    void TearDown() override
    {
        UnregisterClassFactory("Test.Counter");
        CoUninitialize();
    }
};

}  // namespace

TEST_F(AutomationTest, MembersAreCalledByNameIgnoringAsciiCase)
{
    const Variant counter = CreateOleObject("test.counter");
    counter.Put("value", 5);
    EXPECT_EQ(counter.Get("VALUE").AsInteger(), 5);
    EXPECT_EQ(counter.Call("Add", 2, 3).AsInteger(), 10);
    EXPECT_EQ(counter.Get("Twice", 21).AsInteger(), 42);
    EXPECT_THROW((void)counter.AsString(), EOleException) << "a class without a default member";
}

TEST_F(AutomationTest, FailingCallsNameTheMember)
{
    const Variant counter = CreateOleObject("Test.Counter");
    EXPECT_EQ(MessageOf([&] { counter.Get("Colour"); }), "Counter.Colour: unknown member name");
    EXPECT_EQ(MessageOf([&] { counter.Call("Add"); }),
              "Counter.Add: invalid number of parameters (0 given, 1 to 2 expected)");
    EXPECT_EQ(MessageOf([&] { counter.Put("Name", "x"); }), "Counter.Name: the property cannot be written");
    EXPECT_EQ(MessageOf([&] { counter.Put("Value", "many"); }),
              "Counter.Value: Could not convert variant of type (UnicodeString) into type (Double)");
    try {
        counter.Get("Twice");
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode, DISP_E_BADPARAMCOUNT);
    }
}

TEST_F(AutomationTest, RegistryAndApartment)
{
    TGUID id;
    EXPECT_EQ(CLSIDFromProgID("Test.Counter", id), S_OK);
    EXPECT_EQ(CLSIDFromProgID("No.Such.Class", id), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(MessageOf([] { CreateOleObject("No.Such.Class"); }), "Invalid class string");

    // Each call creates a new object.
    const Variant a = CreateOleObject("Test.Counter");
    const Variant b = CreateOleObject("Test.Counter");
    a.Put("Value", 1);
    EXPECT_EQ(b.Get("Value").AsInteger(), 0);

    UnregisterClassFactory("Test.Counter");
    EXPECT_EQ(CLSIDFromProgID("Test.Counter", id), REGDB_E_CLASSNOTREG);

    // Another thread has not initialised automation.
    RegisterClassFactory("Test.Counter", [] { return std::make_shared<TCounter>(); });
    std::string message;
    std::thread([&] { message = MessageOf([] { CreateOleObject("Test.Counter"); }); }).join();
    EXPECT_EQ(message, "CoInitialize has not been called");
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // already initialised here by SetUp
    CoUninitialize();
}
