// ratefit: estimation of rate constants in networks of first-order reactions
// from batch-reactor data.
#include "run/startup.h"

int main() { run::run_program(); }
