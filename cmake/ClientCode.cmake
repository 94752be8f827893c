# How the client's own code is compiled and linked: the engine, the native plug-ins, the
# program and the application module (with the code Qt's tools write for it). Every page
# of their code that runs at start-up is mapped (the kernel maps whole page-cache folios
# around each page touched) and their libraries are loaded and relocated before the first
# frame, so they are built for size and for few symbol lookups:
#   -Os                        smaller code, for code that runs at the pace of a user's clicks;
#   -fno-semantic-interposition, -fvisibility-inlines-hidden
#                              a library's calls to its own functions bind (and inline) within
#                              it, and inline functions' copies are not exported;
#   -ffunction-sections, -fdata-sections, --gc-sections
#                              code and data nothing reaches are left out;
#   link-time optimisation     across a library's files (not in the sanitizer and fuzzer
#                              builds, which are for finding faults);
#   -z pack-relative-relocs    relative relocations packed (DT_RELR, glibc 2.36);
#   -Bsymbolic-functions       calls within a library bind to its own functions when it is
#                              linked, not when it is loaded;
#   -O1                        the linker's string tables merged.
# The compiler already links with --as-needed and --hash-style=gnu here, and
# binds lazily. The figures of each step are in docs/performance.md.
# A macro: it sets the options of every target the calling directory defines after it.
macro(korvessa_client_code)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Os>
    -fno-semantic-interposition -fvisibility-inlines-hidden -ffunction-sections -fdata-sections)
  add_link_options(-Wl,-O1 -Wl,--gc-sections -Wl,-z,pack-relative-relocs -Wl,-Bsymbolic-functions)
  if(NOT KORVESSA_SANITIZE AND NOT KORVESSA_FUZZ)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO ON)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
  endif()
endmacro()
