// The model routine table, lookup by name and calls through handles.
#include "model/model.h"

#include <array>
#include <cassert>
#include <string>

#include "platform/fatal.h"
#include "platform/format.h"

namespace model {

Handles handles;

namespace {

constexpr int kSystemArgs = 5;
constexpr int kPartialsArgs = 4;

constexpr RoutineRecord system_record(std::string_view name, SystemFn fn) {
  return {name, fn, nullptr, nullptr, kSystemArgs};
}
constexpr RoutineRecord partials_record(std::string_view name, PartialsFn fn) {
  return {name, nullptr, fn, nullptr, kPartialsArgs};
}
constexpr RoutineRecord jacobian_record(std::string_view name, JacobianFn fn) {
  return {name, nullptr, nullptr, fn, kSystemArgs};
}

// The fixed table, in its documented order.
constexpr std::array<RoutineRecord, 8> kRoutineTable{
    system_record("sys_dervs_calc", sys_dervs_calc),
    partials_record("pdYdtpY_statements", pdYdtpY_statements),
    partials_record("pdYdtpk_statements", pdYdtpk_statements),
    system_record("variational_derivatives", variational_derivatives),
    system_record("quasilinearization_derivatives", quasilinearization_derivatives),
    jacobian_record("jacobian_systemeqns", jacobian_systemeqns),
    jacobian_record("jacobian_variationaleqns", jacobian_variationaleqns),
    jacobian_record("jacobian_quasilinearizationeqns", jacobian_quasilinearizationeqns),
};

}  // namespace

Handle find_routine(std::string_view name) {
  for (const RoutineRecord& record : kRoutineTable) {
    if (record.name == name) return &record;
  }
  platform::fatal_error(platform::strprintf(
      "model routine table: no routine named \"%s\" (the table holds %d routines)",
      std::string(name).c_str(), static_cast<int>(kRoutineTable.size())));
}

math::Vector call_system(Handle h,
                         const problem::Network& network,
                         int n,
                         double t,
                         const math::Vector& y,
                         const math::Vector& parameter,
                         const math::Vector& contls) {
  assert(h != nullptr && h->system != nullptr);
  return h->system(network, n, t, y, parameter, contls);
}

math::Matrix call_partials(Handle h,
                           const problem::Network& network,
                           double t,
                           const math::Vector& y,
                           const math::Vector& parameter,
                           Handle rhs) {
  assert(h != nullptr && h->partials != nullptr);
  return h->partials(network, t, y, parameter, rhs);
}

math::Matrix call_jacobian(Handle h,
                           const problem::Network& network,
                           int n,
                           double t,
                           const math::Vector& y,
                           const math::Vector& parameter,
                           const math::Vector& contls) {
  assert(h != nullptr && h->jacobian != nullptr);
  return h->jacobian(network, n, t, y, parameter, contls);
}

void call_system_into(Handle h,
                      const problem::Network& network,
                      int n,
                      double t,
                      const math::Vector& y,
                      const math::Vector& parameter,
                      const math::Vector& contls,
                      math::Vector& out) {
  assert(h != nullptr && h->system != nullptr);
  if (h->system == sys_dervs_calc) {
    sys_dervs_calc_into(network, n, y, parameter, out);
  } else if (h->system == variational_derivatives) {
    variational_derivatives_into(network, y, parameter, out);
  } else if (h->system == quasilinearization_derivatives) {
    quasilinearization_derivatives_into(network, n, y, parameter, out);
  } else {
    out = h->system(network, n, t, y, parameter, contls);
  }
}

void call_jacobian_into(Handle h,
                        const problem::Network& network,
                        int n,
                        double t,
                        const math::Vector& y,
                        const math::Vector& parameter,
                        const math::Vector& contls,
                        math::Matrix& out) {
  assert(h != nullptr && h->jacobian != nullptr);
  if (h->jacobian == jacobian_systemeqns) {
    difference_quotients_into(handles.sys_dervs_calc, network, network.num_eqns, n, t, y, parameter,
                              contls, out);
  } else if (h->jacobian == jacobian_variationaleqns) {
    difference_quotients_into(handles.variational_derivatives, network, n, n, t, y, parameter,
                              contls, out);
  } else if (h->jacobian == jacobian_quasilinearizationeqns) {
    difference_quotients_into(handles.quasilinearization_derivatives, network, n, n, t, y,
                              parameter, contls, out);
  } else {
    out = h->jacobian(network, n, t, y, parameter, contls);
  }
}

void look_up_handles() {
  handles.sys_dervs_calc = find_routine("sys_dervs_calc");
  handles.pdYdtpY_statements = find_routine("pdYdtpY_statements");
  handles.pdYdtpk_statements = find_routine("pdYdtpk_statements");
  handles.variational_derivatives = find_routine("variational_derivatives");
  handles.quasilinearization_derivatives = find_routine("quasilinearization_derivatives");
  handles.jacobian_systemeqns = find_routine("jacobian_systemeqns");
  handles.jacobian_variationaleqns = find_routine("jacobian_variationaleqns");
  handles.jacobian_quasilinearizationeqns = find_routine("jacobian_quasilinearizationeqns");
}

}  // namespace model
