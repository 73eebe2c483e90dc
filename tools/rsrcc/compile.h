// The resource compiler proper: JSON resource source -> resource data
// (big-endian bytes), independent of how the resources are written out.
// The source language is described in docs/resources.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rsrcc {

struct Resource {
  std::uint32_t type = 0;   // four-character code, first character most significant
  std::string typeText;     // the four characters
  std::int16_t id = 0;
  std::string name;         // may be empty
  std::vector<std::uint8_t> data;
  std::string file;         // where it was defined, for messages
  int line = 0;
};

// Collects error messages ("FILE:LINE: resource 'TYPE' ID: what") and writes
// each to stderr as it is found.
class Diagnostics {
 public:
  void Error(const std::string& file, int line, const std::string& where, const std::string& what);
  int errors() const { return errors_; }
  const std::vector<std::string>& messages() const { return messages_; }
  bool quiet = false;  // do not print, only collect

 private:
  int errors_ = 0;
  std::vector<std::string> messages_;
};

// Compiles one source text (`file` names it in messages) and appends its
// resources. Returns false when it had errors (resources without errors are
// still appended).
bool CompileSource(const std::string& source, const std::string& file, std::vector<Resource>* out,
                   Diagnostics* diag);

// Reads and compiles one file.
bool CompileFile(const std::string& path, std::vector<Resource>* out, Diagnostics* diag);

// Reports every resource whose type and id were already defined. False when any.
bool CheckDuplicates(const std::vector<Resource>& resources, Diagnostics* diag);

}  // namespace rsrcc
