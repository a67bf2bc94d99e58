// The orders table at scale: loading 1,000,000 orders from a stored table, saving them,
// and the walk that a table expansion makes over them (every field of every record read
// as a variant). The file is made once, in a temporary folder removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "db/DBClient.h"
#include "rtl/format.h"

namespace {

namespace fs = std::filesystem;

constexpr int OrderCount = 1'000'000;

void AddOrderFields(TClientDataSet& Orders)
{
    Orders.FieldDefs().Add("id", ftInteger);
    Orders.FieldDefs().Add("product_name", ftString, 40);
    Orders.FieldDefs().Add("order_date", ftDate);
    Orders.FieldDefs().Add("amount", ftFloat);
}

// The stored table of a million orders, written on first use.
class TOrdersFile {
public:
    TOrdersFile()
        : FDir(fs::temp_directory_path() / ("sheetcast-db-bench-" + std::to_string(::getpid()))),
          FPath((FDir / "orders.dat").string())
    {
        fs::create_directories(FDir);
        TClientDataSet Orders(nullptr);
        AddOrderFields(Orders);
        Orders.CreateDataSet();
        const double FirstDay = EncodeDate(2020, 1, 1).Value;
        for (int i = 1; i <= OrderCount; ++i) {
            Orders.Append();
            Orders.Fields(0)->SetAsInteger(i);
            Orders.Fields(1)->SetAsString("Product " + std::to_string(i % 5000) + " / lot " + std::to_string(i));
            Orders.Fields(2)->SetAsDateTime(TDateTime(FirstDay + i % 1500));
            Orders.Fields(3)->SetAsFloat(i * 0.37 + 0.01);
            Orders.Post();
        }
        Orders.SaveToFile(FPath);
        FBytes = fs::file_size(FPath);
    }
    ~TOrdersFile() { fs::remove_all(FDir); }

    const std::string& Path() const { return FPath; }
    std::uintmax_t Bytes() const { return FBytes; }

private:
    fs::path FDir;
    std::string FPath;
    std::uintmax_t FBytes = 0;
};

const TOrdersFile& OrdersFile()
{
    static TOrdersFile File;
    return File;
}

void BM_LoadOrders(benchmark::State& State)
{
    const TOrdersFile& File = OrdersFile();
    for (auto _ : State) {
        TClientDataSet Orders(nullptr);
        Orders.LoadFromFile(File.Path());
        if (Orders.RecordCount() != OrderCount)
            State.SkipWithError("the file did not load whole");
    }
    State.SetItemsProcessed(State.iterations() * OrderCount);
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(File.Bytes()));
}
BENCHMARK(BM_LoadOrders)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveOrders(benchmark::State& State)
{
    const TOrdersFile& File = OrdersFile();
    TClientDataSet Orders(nullptr);
    Orders.LoadFromFile(File.Path());
    const std::string Copy = File.Path() + ".copy";
    for (auto _ : State)
        Orders.SaveToFile(Copy);
    fs::remove(Copy);
    State.SetItemsProcessed(State.iterations() * OrderCount);
}
BENCHMARK(BM_SaveOrders)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WalkOrdersAsVariants(benchmark::State& State)
{
    TClientDataSet Orders(nullptr);
    Orders.LoadFromFile(OrdersFile().Path());
    for (auto _ : State) {
        Orders.Last();
        for (Orders.First(); !Orders.Eof(); Orders.Next())
            for (int i = 0; i < Orders.FieldCount(); ++i) {
                TField& Field = *Orders.Fields(i);
                benchmark::DoNotOptimize(Field.DataType() == ftFloat ? Variant(Field.AsFloat()) : Field.AsVariant());
            }
    }
    State.SetItemsProcessed(State.iterations() * OrderCount);
}
BENCHMARK(BM_WalkOrdersAsVariants)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
