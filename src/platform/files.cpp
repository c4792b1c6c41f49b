// Text files: appending blocks and reading with text-mode rules.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/results_file.h"

namespace platform {

namespace {

constexpr int kCarriageReturn = '\r';
constexpr int kCtrlZ = 26;

bool write_with_mode(const std::string& name, std::string_view text, const char* mode) {
  std::FILE* f = std::fopen(name.c_str(), mode);
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

}  // namespace

bool append_to_file(const std::string& name, std::string_view text) {
  if (is_results_file(name)) return append_to_results_file(text);
  return write_with_mode(name, text, "a");
}

bool create_empty_file(const std::string& name) { return write_with_mode(name, "", "w"); }

bool write_file(const std::string& name, std::string_view text) {
  return write_with_mode(name, text, "w");
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

std::string last_error_text() { return std::strerror(errno); }

bool TextFile::open(const std::string& name) {
  ended_ = false;
  line_ = 1;
  column_ = 0;
  next_column_ = 1;
  after_lone_cr_ = false;
  saw_lone_cr_ = false;
  read_error_.clear();
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) {
    file_.reset();
    errno = EISDIR;
    return false;
  }
  file_.reset(std::fopen(name.c_str(), "rb"));
  return file_ != nullptr;
}

void TextFile::adopt(std::FILE* stream) {
  ended_ = false;
  line_ = 1;
  column_ = 0;
  next_column_ = 1;
  after_lone_cr_ = false;
  saw_lone_cr_ = false;
  read_error_.clear();
  file_.reset(stream);
}

int TextFile::get() {
  if (ended_ || !file_) return -1;
  int c = std::fgetc(file_.get());
  bool dropped_cr = false;
  while (c == kCarriageReturn) {
    dropped_cr = true;
    c = std::fgetc(file_.get());
  }
  if (c == EOF || c == kCtrlZ) {
    if (c == EOF && std::ferror(file_.get())) read_error_ = std::strerror(errno);
    saw_lone_cr_ = saw_lone_cr_ || dropped_cr;
    ended_ = true;
    return -1;
  }
  after_lone_cr_ = dropped_cr && c != '\n';
  saw_lone_cr_ = saw_lone_cr_ || after_lone_cr_;
  column_ = next_column_;
  if (c == '\n') {
    ++line_;
    next_column_ = 1;
  } else {
    ++next_column_;
  }
  return c;
}

bool TextFile::read_line(std::string& line) {
  line.clear();
  too_long_ = false;
  int c = 0;
  while ((c = get()) != -1) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') return true;
    if (line.size() > kMaxLineLength) {
      too_long_ = true;
      return true;
    }
  }
  return !line.empty();
}

}  // namespace platform
