# The program's sources, module by module (in the order of the layers, lowest
# first; see scripts/check-layout). Every source file is listed here by hand:
# the build fails when a file under src/ is in no list (see the check below).
set(RATEFIT_MODULE_SOURCES
    src/platform/console.cpp
    src/platform/context.cpp
    src/platform/fatal.cpp
    src/platform/files.cpp
    src/platform/format.cpp
    src/platform/results_file.cpp
    src/platform/safe_files.cpp
    src/platform/thread_pool.cpp
    src/math/exponential.cpp
    src/math/math.cpp
    src/math/one_based.cpp
    # src/problem: problem.h alone (the problem's types)
    src/clipmath/clipmath.cpp
    src/LUdcmp/lu.cpp
    src/plot/axis.cpp
    src/plot/svg.cpp
    src/reports/banner.cpp
    src/reports/reports.cpp
    src/reports/robust_reports.cpp
    src/reports/search_reports.cpp
    src/input/data_file.cpp
    src/input/problem_file.cpp
    src/input/value_reader.cpp
    src/console/prompts.cpp
    src/model/jacobians.cpp
    src/model/model.cpp
    src/model/rates.cpp
    src/model/sparse_systems.cpp
    src/odeverc/bdf.cpp
    src/odeverc/driver_common.cpp
    src/odeverc/exact.cpp
    src/odeverc/integrate.cpp
    src/odeverc/memory_bounds.cpp
    src/odeverc/nonnegative.cpp
    src/odeverc/sgrk23.cpp
    src/odeverc/small_products.cpp
    src/odeverc/step_engines.cpp
    src/odeverc/verner.cpp
    src/odeverc/walk.cpp
    src/estimation/estimation.cpp
    src/estimation/fit_options.cpp
    src/estimation/fit_run.cpp
    src/estimation/multistart.cpp
    src/estimation/normal.cpp
    src/estimation/pass_record.cpp
    src/estimation/profile.cpp
    src/estimation/robust.cpp
    src/estimation/search.cpp
    src/estimation/search_output.cpp
    src/estimation/stage.cpp
    src/estimation/statistics.cpp
    src/outputs/csv_tables.cpp
    src/outputs/html_report.cpp
    src/outputs/json_output.cpp
    src/outputs/output_file.cpp
    src/outputs/sha256.cpp
    src/run/coefficient_file.cpp
    src/run/startup.cpp
    src/cli/batch.cpp
    src/cli/options.cpp
    src/cli/progress.cpp
    src/cli/version.cpp
)

# A source file that is in no list would silently stay out of the build.
function(ratefit_check_source_lists root)
  file(GLOB_RECURSE present RELATIVE ${root} ${root}/src/*.cpp)
  foreach(file ${present})
    if(NOT file IN_LIST RATEFIT_MODULE_SOURCES AND NOT file STREQUAL "src/main.cpp")
      message(FATAL_ERROR "${file} is in no source list: add it to src/sources.cmake")
    endif()
  endforeach()
endfunction()
