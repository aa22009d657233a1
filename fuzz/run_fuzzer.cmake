# Runs one fuzz target for RUNS inputs on a scratch copy of its seed corpus, so that what it
# finds never lands in the source tree; fails when the target reports a crash, a leak or a
# failed check. The seed is fixed, so a run repeats exactly.
#
#   cmake -DFUZZER=<binary> -DSEEDS=<seed dir> -DWORK_DIR=<scratch dir> -DRUNS=<n> -P run_fuzzer.cmake

foreach(variable FUZZER SEEDS WORK_DIR RUNS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "run_fuzzer.cmake needs -D${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/corpus ${WORK_DIR}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK_DIR}/corpus)

execute_process(
    COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -timeout=30 -print_final_stats=1
            -artifact_prefix=${WORK_DIR}/artifacts/ ${WORK_DIR}/corpus
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}); the input is in ${WORK_DIR}/artifacts/")
endif()
