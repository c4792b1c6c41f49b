// Calls to the model routines through their handles.
#include <cassert>

#include "model/model.h"

namespace model {

math::Vector call_system(Handle h, int n, double t, const math::Vector& y,
                         const math::Vector& parameter, const math::Vector& contls) {
  assert(h != nullptr && h->system != nullptr);
  return h->system(n, t, y, parameter, contls);
}

math::Matrix call_partials(Handle h, double t, const math::Vector& y,
                           const math::Vector& parameter, Handle rhs) {
  assert(h != nullptr && h->partials != nullptr);
  return h->partials(t, y, parameter, rhs);
}

math::Matrix call_jacobian(Handle h, int n, double t, const math::Vector& y,
                           const math::Vector& parameter, const math::Vector& contls) {
  assert(h != nullptr && h->jacobian != nullptr);
  return h->jacobian(n, t, y, parameter, contls);
}

}  // namespace model
