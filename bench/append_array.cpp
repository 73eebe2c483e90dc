// Appending to a host long-integer array element by element, through
// AppendArrayElement and the substitute host: the Memory Manager's hidden
// capacity makes n appends O(n) in total, so ten times the elements should take
// about ten times as long.
//
//   append_array           10^5 and 10^6 elements
//   append_array --short   10^4 and 10^5 elements (CI)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "entry/entry.h"
#include "entry/plugin_state.h"
#include "host/host_values.h"
#include "hostsim/host.h"
#include "text/counted.h"
#include "toolbox/resources.h"

namespace {

// Seconds to append n elements to a fresh array; -1 when an append failed or
// the host's count disagrees.
double TimeAppends(hostsim::Host& host, std::int32_t n) {
  const std::string name = "aBench";
  host.DeleteVariable(name);
  host.DefineArray(name, quill::kLongIntArray);
  quill::Byte counted[256];
  quill::SetCounted(counted, name);
  const auto start = std::chrono::steady_clock::now();
  for (std::int32_t i = 1; i <= n; ++i) {
    std::int32_t value = i;
    if (quill::AppendArrayElement(counted, &value) != quill::kNoError) return -1;
  }
  const auto end = std::chrono::steady_clock::now();
  if (host.ArraySize(name) != n) return -1;
  host.ClearLog();
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool shortRun = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const std::int32_t small = shortRun ? 10000 : 100000;
  const std::int32_t large = small * 10;

  hostsim::Host host;
  const tb::ResFileRef res = tb::OpenResFile(QUILL_RSRC_PATH, tb::fsRdPerm);
  if (res < 0) {
    std::fprintf(stderr, "append_array: cannot open %s\n", QUILL_RSRC_PATH);
    return 1;
  }
  quill::PluginStartUp(&hostsim::Host::Callback);

  const double tSmall = TimeAppends(host, small);
  const double tLarge = TimeAppends(host, large);
  quill::PluginShutDown();
  tb::CloseResFile(res);
  if (tSmall < 0 || tLarge < 0) {
    std::fprintf(stderr, "append_array: an append failed\n");
    return 1;
  }
  std::printf("append_array: %d appends %.3f s (%.0f ns each)\n", small, tSmall, tSmall * 1e9 / small);
  std::printf("append_array: %d appends %.3f s (%.0f ns each)\n", large, tLarge, tLarge * 1e9 / large);
  std::printf("append_array: ratio %.2f (linear growth: about 10)\n", tLarge / tSmall);
  return 0;
}
