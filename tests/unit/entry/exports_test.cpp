// The module's dynamic symbol table: Quill.QLX offers the host exactly its two
// entry points, and nothing of its internals (or of the libraries linked into
// it) can be reached or interposed from outside.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Names of the symbols that the shared object defines in its .dynsym section
// with global or weak binding: what `nm -D --defined-only` lists.
std::set<std::string> DefinedDynamicSymbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh{};
    std::size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sym = section(i);
    if (sym.sh_type != SHT_DYNSYM || sym.sh_entsize != sizeof(Elf64_Sym)) continue;
    Elf64_Shdr str = section(sym.sh_link);
    for (std::size_t k = 1; k < sym.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym s;
      std::size_t at = sym.sh_offset + k * sizeof s;
      if (at + sizeof s > file.size()) break;
      std::memcpy(&s, file.data() + at, sizeof s);
      int bind = ELF64_ST_BIND(s.st_info);
      if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (str.sh_offset + s.st_name < file.size()) names.insert(file.data() + str.sh_offset + s.st_name);
    }
  }
  return names;
}

TEST(ModuleExports, ExactlyQuillPackAndSwapRsrcProc) {
  const std::set<std::string> names = DefinedDynamicSymbols(QUILL_PLUGIN_PATH);
  ASSERT_FALSE(names.empty()) << "no dynamic symbol table read from " << QUILL_PLUGIN_PATH;
  EXPECT_EQ(names, (std::set<std::string>{"QuillPack", "SwapRsrcProc"}));
}

TEST(ModuleExports, EntryPointsResolveAndInternalsDoNot) {
  void* module = dlopen(QUILL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) GTEST_SKIP() << "cannot load " << QUILL_PLUGIN_PATH << ": " << dlerror();
  EXPECT_NE(dlsym(module, "QuillPack"), nullptr);
  EXPECT_NE(dlsym(module, "SwapRsrcProc"), nullptr);
  // Start-up and the plug-in state are internal (C++ names, not exported).
  for (const char* internal : {"_ZN5quill13PluginStartUpEPFviPNS_9HostBlockEE", "_ZN5quill5StateEv", "PluginStartUp"})
    EXPECT_EQ(dlsym(module, internal), nullptr) << internal;
  dlclose(module);
}

}  // namespace
