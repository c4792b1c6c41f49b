// Well-formedness of the SVG and HTML the program writes, judged by a real
// XML parser (libxml2's xmllint), not by our own code.
#pragma once

#include <string>

namespace testing_support {

// Empty when `text` is a well-formed XML document, otherwise xmllint's
// messages. Nothing is fetched (--nonet).
std::string xml_errors(const std::string& text);

}  // namespace testing_support
