// ratefit: estimation of rate constants in networks of first-order reactions
// from batch-reactor data. Without arguments the console dialogue, otherwise
// the command line.
#include "cli/batch.h"

int main(int argc, char** argv) { return cli::main(argc, argv); }
