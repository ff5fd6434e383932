// One fuzz target: KORVEL_FUZZ_TARGET(name) { ...body using `input`... }
//
// In the fuzz tree (clang with libFuzzer, KORVEL_LIBFUZZER defined) the body becomes the
// fuzzer's entry point. Everywhere else it registers under its name, and the regression test
// runs every kept input of fuzz/corpus/<name> and fuzz/regressions/<name> through it, so that
// a crash once found stays fixed in the ordinary test trees too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace korvel::fuzz {

using TargetFn = void (*)(std::string_view input);

inline std::map<std::string, TargetFn>& targets() {
  static std::map<std::string, TargetFn> table;
  return table;
}

struct Registration {
  Registration(const char* name, TargetFn fn) { targets().emplace(name, fn); }
};

}  // namespace korvel::fuzz

#ifdef KORVEL_LIBFUZZER
#define KORVEL_FUZZ_TARGET(name)                                                      \
  static void korvel_fuzz_##name(std::string_view input);                             \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    korvel_fuzz_##name(std::string_view(reinterpret_cast<const char*>(data), size));  \
    return 0;                                                                         \
  }                                                                                   \
  static void korvel_fuzz_##name(std::string_view input)
#else
#define KORVEL_FUZZ_TARGET(name)                                                                  \
  static void korvel_fuzz_##name(std::string_view input);                                         \
  static const ::korvel::fuzz::Registration korvel_fuzz_registration_##name{#name,                \
                                                                            &korvel_fuzz_##name}; \
  static void korvel_fuzz_##name(std::string_view input)
#endif
