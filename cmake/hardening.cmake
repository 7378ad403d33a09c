# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all):
# stack protection, fortified libc calls where the optimiser can check them, format
# strings checked, a position-independent executable, and relocations read-only once
# the program is loaded. Every build but the sanitizer and fuzz builds, whose
# instrumentation takes their place, so that what the tests run is what is packaged.
if(VELMORA_FUZZ OR VELMORA_SANITIZE)
  return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# _FORTIFY_SOURCE needs the optimiser (glibc warns without it): not in Debug builds. A
# compiler that sets it already is overridden, not redefined.
set(velmora_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options("$<${velmora_optimised}:-U_FORTIFY_SOURCE>" "$<${velmora_optimised}:-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
