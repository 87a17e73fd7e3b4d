// RE2's functions, the library opened at the first call of one of them (through the jumps
// of system/on_use_jumps.h; C++ names are jumped to like any other). The companion links
// this in place of RE2, so that a session that never polishes a message never maps it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "system/log.h"
#include "system/on_use_jumps.h"
#include "system/on_use_open.h"

// The functions called through the slots, by slot number: RE2::GlobalReplace, the
// constructor from a pattern and options, and the destructor. A new call of another RE2
// function fails to link until it is listed here.
#define BM_RE2_FUNCTIONS(X)                                                                             \
  X(0, _ZN3re23RE213GlobalReplaceEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKS0_RKNS_11StringPieceE) \
  X(1, _ZN3re23RE2C1ERKNS_11StringPieceERKNS0_7OptionsE)                                                \
  X(2, _ZN3re23RE2D1Ev)

namespace {

constexpr const char* kNames[] = {
#define BM_RE2_NAME(index, name) #name,
    BM_RE2_FUNCTIONS(BM_RE2_NAME)
#undef BM_RE2_NAME
};
constexpr unsigned kCount = sizeof kNames / sizeof kNames[0];


}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) void* bm_re2_slots[kCount];

// Opens RE2 once and fills one slot; never closed, as the expressions it compiled are kept.
__attribute__((visibility("hidden"), used)) void* bm_re2_resolve(unsigned index) {
  static void* const library = bm::system::open_library_for_use("libre2.so.9", "RE2", "re2");
  void* function = bm::system::library_function(library, index < kCount ? kNames[index] : nullptr, "RE2", "re2");
  __atomic_store_n(&bm_re2_slots[index], function, __ATOMIC_RELEASE);
  return function;
}

}  // extern "C"

BM_ON_USE_FIRST_CALL(bm_re2);
#define BM_RE2_JUMP(index, name) BM_ON_USE_JUMP(bm_re2, index, name)
BM_RE2_FUNCTIONS(BM_RE2_JUMP)
