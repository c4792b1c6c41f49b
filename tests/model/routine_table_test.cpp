// The model routine table: the handles and their argument counts, calls
// through handles against values worked out by hand, and the fatal end for an
// unknown name.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
#include "model_fixture.h"
#include "platform/fatal.h"
#include "support/test_support.h"

namespace {

using RoutineTableTest = model_testing::ModelTest;

enum class Kind { kSystem, kPartials, kJacobian };

struct TableEntry {
  const char* name;
  Kind kind;
  model::Handle model::Handles::*handle;
};

const TableEntry kTable[] = {
    {"sys_dervs_calc", Kind::kSystem, &model::Handles::sys_dervs_calc},
    {"pdYdtpY_statements", Kind::kPartials, &model::Handles::pdYdtpY_statements},
    {"pdYdtpk_statements", Kind::kPartials, &model::Handles::pdYdtpk_statements},
    {"variational_derivatives", Kind::kSystem, &model::Handles::variational_derivatives},
    {"quasilinearization_derivatives", Kind::kSystem,
     &model::Handles::quasilinearization_derivatives},
    {"jacobian_systemeqns", Kind::kJacobian, &model::Handles::jacobian_systemeqns},
    {"jacobian_variationaleqns", Kind::kJacobian, &model::Handles::jacobian_variationaleqns},
    {"jacobian_quasilinearizationeqns", Kind::kJacobian,
     &model::Handles::jacobian_quasilinearizationeqns},
};

// Each handle is the record of its own name, and carries the argument count
// its callers pass (four for the analytic derivatives, five otherwise).
TEST_F(RoutineTableTest, HandlesAreTheirNamedRecordsWithTheirArgumentCounts) {
  for (const TableEntry& e : kTable) {
    SCOPED_TRACE(e.name);
    const model::Handle h = model::find_routine(e.name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->name, e.name);
    EXPECT_EQ(h->num_args, e.kind == Kind::kPartials ? 4 : 5);
    EXPECT_EQ(model::handles.*(e.handle), h);
  }
}

TEST_F(RoutineTableTest, CallsThroughHandlesReachTheRoutines) {
  use_network(2, {1}, {2});
  const math::Vector y{3.0, 1.0};
  const math::Vector k{2.0};
  const math::Vector none;
  model_testing::expect_vector_eq(model::call_system(model::handles.sys_dervs_calc,
                                                     model_testing::network(), 2, 0.0, y, k, none),
                                  {-6.0, 6.0});
  model_testing::expect_matrix_eq(
      model::call_partials(model::handles.pdYdtpk_statements, model_testing::network(), 0.0, y, k,
                           model::handles.sys_dervs_calc),
      math::Matrix{{-3.0}, {3.0}});
  model_testing::expect_matrix_eq(
      model::call_jacobian(model::handles.jacobian_systemeqns, model_testing::network(), 2, 0.0, y,
                           k, none),
      model::jacobian_systemeqns(model_testing::network(), 2, 0.0, y, k, none));
}

TEST(RoutineTableDeathTest, NamesMatchExactly) {
  testing_support::ScopedTempDir dir;
  for (const char* name : {"sys_dervs", "SYS_DERVS_CALC", "sys_dervs_calc ", ""}) {
    SCOPED_TRACE(name);
    testing_support::ConsoleCapture console("");
    EXPECT_EXIT(testing_support::exit_as_entry_point([&] { model::find_routine(name); }),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(testing_support::read_file(platform::kErrorFileName),
              "model routine table: no routine named \"" + std::string(name) +
                  "\" (the table holds 8 routines)\n")
        << "error file";
  }
}

TEST(ModelStateIndices, ComponentMajorIndices) {
  // N = 3, P = 2: S(i, j) fills 4 .. 9; p fills 4 .. 6 and H(i, j) 7 .. 12.
  EXPECT_EQ(model::sens_index(1, 1, 3, 2), 4);
  EXPECT_EQ(model::sens_index(1, 2, 3, 2), 5);
  EXPECT_EQ(model::sens_index(2, 1, 3, 2), 6);
  EXPECT_EQ(model::sens_index(3, 2, 3, 2), 9);
  EXPECT_EQ(model::homog_index(1, 1, 3, 2), 7);
  EXPECT_EQ(model::homog_index(2, 1, 3, 2), 9);
  EXPECT_EQ(model::homog_index(3, 2, 3, 2), 12);
}

}  // namespace
