sheetcast_add_benchmark(db_bench SOURCES db_bench.cpp LIBS sheetcast_db)
