// The cost of one late-bound property read and one write on an in-process automation
// object: the name's hashed lookup, the call through IDispatch and the Variant result.
#include <benchmark/benchmark.h>

#include "automation/automation.h"
#include "automation/dispatch.h"

namespace {

// A small class with a realistic number of members, so that the lookup is not trivial.
class TBenchObject : public TAutoObject<TBenchObject> {
public:
    static const char* AutomationClassName() { return "BenchObject"; }
    static void DeclareMembers(TDispatchTable<TBenchObject>& t)
    {
        t.Property(
             "Value", [](TBenchObject& o, TArgs) -> Variant { return o.FValue; },
             [](TBenchObject& o, TArgs, const Variant& v) { o.FValue = v.AsDouble(); })
            .Property("Visible", [](TBenchObject& o, TArgs) -> Variant { return o.FVisible; },
                      [](TBenchObject& o, TArgs, const Variant& v) { o.FVisible = v.AsBoolean(); })
            .Property("Name", [](TBenchObject&, TArgs) -> Variant { return "bench"; })
            .IndexedProperty("Cells", 2, 2, [](TBenchObject& o, TArgs a) -> Variant {
                return o.FValue + a[0].AsInteger() + a[1].AsInteger();
            });
        for (const char* name : {"EnableEvents", "Workbooks", "Sheets", "Count", "Item", "Activate", "UsedRange",
                                 "Rows", "Columns", "Hidden", "Insert", "Range", "AutoFill", "WrapText",
                                 "VerticalAlignment"})
            t.Property(name, [](TBenchObject&, TArgs) -> Variant { return {}; });
    }

private:
    double FValue = 1.5;
    bool FVisible = false;
};

struct TSetup {
    TSetup()
    {
        CoInitialize(nullptr);
        RegisterClassFactory("Bench.Object", [] { return std::make_shared<TBenchObject>(); });
        Object = CreateOleObject("Bench.Object");
    }
    Variant Object;
};

TSetup& Setup()
{
    static TSetup setup;
    return setup;
}

void BM_LateBoundRead(benchmark::State& state)
{
    const Variant& o = Setup().Object;
    for (auto _ : state) {
        Variant v = o.Get("Value");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_LateBoundRead)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_LateBoundWrite(benchmark::State& state)
{
    const Variant& o = Setup().Object;
    double x = 0;
    for (auto _ : state) {
        o.Put("Value", x);
        x += 1;
    }
}
BENCHMARK(BM_LateBoundWrite)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_LateBoundIndexedRead(benchmark::State& state)
{
    const Variant& o = Setup().Object;
    for (auto _ : state) {
        Variant v = o.Get("Cells", 3, 4);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_LateBoundIndexedRead)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
