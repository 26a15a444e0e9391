# The libFuzzer targets, run by scripts/fuzz-store.sh. Their sources sit with
# the tests of the library they fuzz; each links only the engine libraries its
# reader needs, which PARVEX_FUZZ has instrumented for coverage.
set(PARVEX_FUZZ_TARGETS
  fuzz_candidate_file store parvex::store
  fuzz_text_combine combine parvex::combine
  fuzz_bitmap_merge combine parvex::combine)
while(PARVEX_FUZZ_TARGETS)
  list(POP_FRONT PARVEX_FUZZ_TARGETS name folder lib)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/${folder}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${lib})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endwhile()

# ctest replays the golden candidate files through every target once
# (-runs=0: no mutation, nothing is written into the source tree), so that a
# reader change that crashes on a known input fails before any fuzzing.
foreach(name fuzz_candidate_file fuzz_text_combine fuzz_bitmap_merge)
  add_test(NAME ${name}_replay
           COMMAND ${name} -runs=0 ${CMAKE_SOURCE_DIR}/tests/data/candidate_files)
endforeach()
