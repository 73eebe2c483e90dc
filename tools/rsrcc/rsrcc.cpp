// rsrcc: compiles JSON resource source files into one resource file.
//
//   rsrcc -o OUT.rsrc IN1.json IN2.json ...
//
// Every error is reported as FILE:LINE: resource: what, and any error makes the
// exit status 1 with OUT left untouched. The file is written through the
// Toolbox Resource Manager, so there is one implementation of the format.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "compile.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace {

void Usage() { std::fprintf(stderr, "usage: rsrcc -o OUT.rsrc IN.json...\n"); }

bool Write(const std::vector<rsrcc::Resource>& resources, const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  tb::CreateResFile(path.c_str());
  if (tb::ResError() != tb::noErr) {
    std::fprintf(stderr, "rsrcc: %s: cannot create the resource file (error %d)\n", path.c_str(), tb::ResError());
    return false;
  }
  tb::ResFileRef ref = tb::OpenResFile(path.c_str(), tb::fsRdWrPerm);
  if (ref == -1) {
    std::fprintf(stderr, "rsrcc: %s: cannot open the new resource file (error %d)\n", path.c_str(), tb::ResError());
    return false;
  }
  bool ok = true;
  for (const rsrcc::Resource& r : resources) {
    tb::Handle h = tb::NewHandle(tb::Size(r.data.size()));
    if (!h) {
      std::fprintf(stderr, "rsrcc: out of memory\n");
      ok = false;
      break;
    }
    if (!r.data.empty()) std::memcpy(*h, r.data.data(), r.data.size());
    tb::Byte name[256];
    name[0] = tb::Byte(r.name.size());
    std::memcpy(name + 1, r.name.data(), r.name.size());
    tb::AddResource(h, r.type, r.id, name);
    if (tb::ResError() != tb::noErr) {
      std::fprintf(stderr, "rsrcc: %s:%d: resource '%s' %d: cannot be added (error %d)\n", r.file.c_str(), r.line,
                   r.typeText.c_str(), r.id, tb::ResError());
      tb::DisposeHandle(h);
      ok = false;
      break;
    }
  }
  tb::CloseResFile(ref);
  if (ok && tb::ResError() != tb::noErr) {
    std::fprintf(stderr, "rsrcc: %s: cannot be written (error %d)\n", path.c_str(), tb::ResError());
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc) {
        Usage();
        return 1;
      }
      out = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "rsrcc: unknown option %s\n", argv[i]);
      Usage();
      return 1;
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  if (out.empty() || inputs.empty()) {
    Usage();
    return 1;
  }

  rsrcc::Diagnostics diag;
  std::vector<rsrcc::Resource> resources;
  for (const std::string& in : inputs) rsrcc::CompileFile(in, &resources, &diag);
  rsrcc::CheckDuplicates(resources, &diag);
  if (diag.errors() > 0) {
    std::fprintf(stderr, "rsrcc: %d error%s, %s not written\n", diag.errors(), diag.errors() == 1 ? "" : "s",
                 out.c_str());
    return 1;
  }

  // Build beside the target and rename, so a failed write never leaves a
  // half-written file where the plug-in looks for its resources.
  std::string temp = out + ".tmp";
  if (!Write(resources, temp)) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return 1;
  }
  std::error_code ec;
  std::filesystem::rename(temp, out, ec);
  if (ec) {
    std::fprintf(stderr, "rsrcc: %s: %s\n", out.c_str(), ec.message().c_str());
    std::filesystem::remove(temp, ec);
    return 1;
  }
  return 0;
}
