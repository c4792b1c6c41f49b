// The options of a fit beyond the dialogue's answers: damped search,
// multi-start and profile limits. All off by default, which is the plain run.
#pragma once

#include <string>

namespace estimation {

inline constexpr double kDefaultSpread = 10.0;

struct FitOptions {
  bool robust = false;             // damped steps where the plain step would fail
  int starts = 0;                  // 0 or 1: the data file's start only
  unsigned seed = 1;               // seed of the drawn starts
  double spread = kDefaultSpread;  // starts within a factor spread of the estimates
  int start_index = 0;             // > 0: only this start of `starts`
  bool profile = false;            // profile-likelihood limits after the final results
  int threads = 0;                 // most threads of the fit; 0: the machine's

  // True when a start other than the data file's own is asked for.
  bool multistart() const { return starts > 1 || start_index > 0; }
};

// Reads "robust,starts=8,seed=3,spread=10,start-index=2,profile,threads=4"
// (any subset, any order). A word it does not know or a value out of range
// (starts >= 1, seed < 2^32, spread > 1, start-index within 1..starts, threads >= 0) ends the
// run with a fatal error naming `where` and the word.
FitOptions parse_fit_options(const std::string& text, const char* where);

// The options of the environment variable RATEFIT_FIT_OPTIONS (parsed as
// above), or the defaults when it is not set. The dialogue reads it, in this
// one place, so that the options can be tried end to end.
FitOptions fit_options_from_environment();

}  // namespace estimation
