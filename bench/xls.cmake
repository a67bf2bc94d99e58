# The .xls reader against python3-xlrd on a 50,000 x 10 table made by python3-xlwt.
find_program(SHEETCAST_BENCH_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
sheetcast_add_benchmark(xls_bench SOURCES xls_bench.cpp LIBS sheetcast_spreadsheet)
target_compile_definitions(xls_bench PRIVATE SHEETCAST_PYTHON="${SHEETCAST_BENCH_PYTHON}")
