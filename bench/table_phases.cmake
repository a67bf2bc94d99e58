if(TARGET sheetcast_spreadsheet)
    sheetcast_add_benchmark(table_phases_bench SOURCES table_phases_bench.cpp LIBS sheetcast_spreadsheet)
endif()
