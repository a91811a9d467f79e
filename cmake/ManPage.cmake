# Script (cmake -P): one manual page made by help2man from a program's --help,
# compressed as Debian installs manual pages.
#   -DHELP2MAN=... -DGZIP=... -DPROGRAM=<built program> -DVERSION=... -DNAME_LINE=...
#   -DOUTPUT=<page>.1.gz [-DMONITOR=ON: the monitor's --help as a section of its own]
get_filename_component(dir ${PROGRAM} DIRECTORY)
get_filename_component(name ${PROGRAM} NAME)
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
set(page ${out_dir}/${name}.1)

set(include_option)
if(MONITOR)
  execute_process(COMMAND ${PROGRAM} monitor --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} monitor --help failed (${rc})")
  endif()
  # Taken as it stands: roff's escape character and a leading control character quoted.
  string(REPLACE "\\" "\\e" text "\n${text}")
  string(REPLACE "\n." "\n\\&." text "${text}")
  string(REPLACE "\n'" "\n\\&'" text "${text}")
  file(WRITE ${out_dir}/${name}.monitor.h2m "[MONITOR]\n.nf${text}.fi\n")
  set(include_option --include=${out_dir}/${name}.monitor.h2m)
endif()

# Run by its plain name through PATH, so that the usage lines name the program and not
# the build folder; without a display, as the build machine has none.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${dir}:$ENV{PATH}" QT_QPA_PLATFORM=offscreen
          ${HELP2MAN} --no-info --version-string=${VERSION} --name=${NAME_LINE}
          ${include_option} --output=${page} ${name}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${name} (${rc})")
endif()
execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page} (${rc})")
endif()
