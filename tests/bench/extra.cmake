# The benchmarks check their results, not only their times. At a small size
# those checks run with the suite: a change in what a scan stores (its
# assets, files, links and their digest) cannot land unnoticed.
# With a flat folder of 500 texture sets: its rows are checked, not its times.
add_test(NAME bench_scan_check COMMAND kolvex_bench_scan --files 1000 --flat-sets 500)
set_tests_properties(bench_scan_check PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
# The search benchmark's rows, totals and row hash at its smallest checked size.
add_test(NAME bench_search_check COMMAND kolvex_bench_search 10000)
set_tests_properties(bench_search_check PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
# The send to Blender at a small OBJ: every send imports it (its start is
# timed against Blender's own import from 200 quads a side on, not here).
add_test(NAME bench_blendersend_check COMMAND kolvex_bench_blendersend --side 40 --rounds 1)
set_tests_properties(bench_blendersend_check PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900)
# The grid model's filter rows at 10,000 assets, and its edits against a
# full reload.
add_test(NAME bench_assetlistmodel_check COMMAND kolvex_bench_assetlistmodel 10000)
set_tests_properties(bench_assetlistmodel_check PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
# The refresh benchmark's grid after every load and edit against a grid
# filled straight from the library, at 3,000 assets (its times are targets at
# 100,000, not judged here).
add_test(NAME bench_refresh_check COMMAND kolvex_bench_refresh 3000 --check)
set_tests_properties(bench_refresh_check PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
