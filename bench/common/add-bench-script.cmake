# cmake -DIN=<page> -DOUT=<page> -DSCRIPT=<js> -DREPORT_URL=<url> -P add-bench-script.cmake
# Copies the page with SCRIPT placed right after its <title>, so that it runs
# before any other script of the page. "@BENCH_REPORT_URL@" in SCRIPT becomes
# REPORT_URL.
file(READ "${IN}" page)
file(READ "${SCRIPT}" script)
string(REPLACE "@BENCH_REPORT_URL@" "${REPORT_URL}" script "${script}")
string(FIND "${page}" "</title>" at)
if(at LESS 0)
  message(FATAL_ERROR "add-bench-script: ${IN} has no </title>")
endif()
math(EXPR at "${at} + 8")
string(SUBSTRING "${page}" 0 ${at} head)
string(SUBSTRING "${page}" ${at} -1 rest)
file(WRITE "${OUT}" "${head}\n<script>\n${script}</script>${rest}")
