// Runs xmllint (found by CMake, path in RATEFIT_XMLLINT) on a scratch file.
#include "support/xml_check.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/test_support.h"

namespace testing_support {

// Writes the text to a uniquely named temporary file, runs xmllint on it through the shell and
// returns what it printed to standard error. Both scratch files are removed before returning.
std::string xml_errors(const std::string& text) {
  char document[] = "/tmp/ratefit-xml-XXXXXX";
  const int fd = mkstemp(document);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Only the reserved name is needed, as write_file opens the file again itself.
  close(fd);
  write_file(document, text);
  const std::string messages = std::string(document) + ".err";
  const std::string command = std::string("'") + RATEFIT_XMLLINT + "' --noout --nonet '" +
                              document + "' 2>'" + messages + "'";
  const int status = std::system(command.c_str());
  std::string errors = read_file(messages);
  std::remove(document);
  std::remove(messages.c_str());
  if (status != 0 && errors.empty())
    errors = "xmllint failed with status " + std::to_string(status);
  // The exit status decides, so messages printed alongside status 0 are dropped.
  return status == 0 ? std::string() : errors;
}

}  // namespace testing_support
