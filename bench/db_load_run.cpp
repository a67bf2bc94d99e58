// Loads one stored table in a process of its own and walks it as a table expansion does
// (every field of every record as a variant), then prints the records, the time of each
// step and the process's peak resident memory, for the memory figures of bench/README.md:
//
//   db_load_run <orders.cds>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "db/DBClient.h"

namespace {

// A line of /proc/self/status ("VmHWM:    123456 kB") as kilobytes.
long StatusKilobytes(const std::string& Key)
{
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.compare(0, Key.size(), Key) == 0)
            return std::stol(Line.substr(Key.size() + 1));
    return -1;
}

double SecondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <orders.cds>\n", argv[0]);
        return 2;
    }
    try {
        const long Before = StatusKilobytes("VmRSS");
        auto Start = std::chrono::steady_clock::now();
        TClientDataSet Orders(nullptr);
        Orders.LoadFromFile(argv[1]);
        const double Load = SecondsSince(Start);
        const long Loaded = StatusKilobytes("VmRSS");
        Start = std::chrono::steady_clock::now();
        long Texts = 0;
        for (Orders.First(); !Orders.Eof(); Orders.Next())
            for (int i = 0; i < Orders.FieldCount(); ++i) {
                const Variant Value = Orders.Fields(i)->AsVariant();
                Texts += Value.VarType() == varUString;
            }
        const double Walk = SecondsSince(Start);
        std::printf("%d records (%ld texts): load %.3f s, walk %.3f s; resident %ld KB before, %ld KB loaded, "
                    "peak %ld KB\n",
                    Orders.RecordCount(), Texts, Load, Walk, Before, Loaded, StatusKilobytes("VmHWM"));
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    }
}
