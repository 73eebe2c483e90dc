// Helpers of the resource tests: a scratch folder, running the real rsrcc,
// reading resources back through the Toolbox Resource Manager.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace rsrctest {

namespace fs = std::filesystem;

// A fresh folder removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "quill-rsrc-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

 private:
  fs::path path_;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

struct RunResult {
  int status = -1;     // exit status
  std::string output;  // stdout and stderr
};

// Runs a program of the build with arguments; collects its output.
inline RunResult RunTool(const std::string& tool, const std::vector<std::string>& args) {
  std::string cmd = Quote(std::string(QUILL_BIN_DIR) + "/" + tool);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " 2>&1";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline RunResult RunRsrcc(const std::string& out, const std::vector<std::string>& inputs) {
  std::vector<std::string> args = {"-o", out};
  args.insert(args.end(), inputs.begin(), inputs.end());
  return RunTool("rsrcc", args);
}

// The JSON sources of the plug-in's resource file.
inline std::vector<std::string> PluginSources() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(fs::path(QUILL_SOURCE_DIR) / "rsrc"))
    if (e.path().extension() == ".json") files.push_back(e.path().string());
  return files;
}

// An open resource file, closed at the end of the scope.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : ref_(tb::OpenResFile(path.c_str(), tb::fsRdPerm)) {}
  ~OpenFile() {
    if (ref_ != -1) tb::CloseResFile(ref_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  bool ok() const { return ref_ != -1; }

 private:
  tb::ResFileRef ref_;
};

// The bytes of resource (type, id) of the current file; empty and
// *found = false when it is missing.
inline std::vector<unsigned char> ResourceBytes(tb::ResType type, std::int16_t id, bool* found = nullptr) {
  tb::Handle h = tb::Get1Resource(type, id);
  if (found) *found = h != nullptr;
  if (!h) return {};
  std::vector<unsigned char> bytes(*h, *h + tb::GetHandleSize(h));
  tb::ReleaseResource(h);
  return bytes;
}

// The items of string list `id` of the current file, decoded from its data.
inline std::vector<std::string> StringList(std::int16_t id, bool* found = nullptr) {
  std::vector<unsigned char> b = ResourceBytes(tb::kStringListType, id, found);
  std::vector<std::string> items;
  if (b.size() < 2) return items;
  std::size_t count = std::size_t(b[0]) << 8 | b[1], at = 2;
  for (std::size_t i = 0; i < count && at < b.size(); ++i) {
    std::size_t len = b[at];
    items.emplace_back(reinterpret_cast<const char*>(&b[at + 1]), std::min(len, b.size() - at - 1));
    at += 1 + len;
  }
  return items;
}

}  // namespace rsrctest
