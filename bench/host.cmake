if(TARGET sheetcast_spreadsheet)
    sheetcast_add_benchmark(host_bench SOURCES host_bench.cpp LIBS sheetcast_spreadsheet)
endif()
